// The plugin's portable part: the command with its tag file in memory.

#include <gtest/gtest.h>

#include "fake_files.h"
#include "frame/error.h"
#include "plugin/read_tag.h"
#include "plugin/tag_in_memory.h"
#include "plugin/utf16_fit.h"

namespace {

using Calls = std::vector<std::string>;

std::string input_ending_in(const std::string& tail) { return std::string(300 - tail.size(), 'x') + tail; }

// The tag, "none", or the message raised.
std::string outcome(plugin::TagInMemory& files) {
  try {
    const std::optional<std::string> tag = plugin::read_tag("in", files);
    return tag ? "tag " + *tag : "none";
  } catch (const frame::Error& e) {
    return "error " + std::string(e.message());
  }
}

TEST(ReadTag, TheCommandsResultsWithTheTagFileInMemory) {
  struct Case {
    std::string input, expected;
  };
  const Case cases[] = {
      {input_ending_in("PROD 1.0"), "tag PROD 1.0"},
      {input_ending_in("PROD 50%% off"), "tag PROD 50% off"},
      {input_ending_in("PROD a\r\nb"), "tag PROD a\r\nb"},  // only the line end is taken off
      {input_ending_in("no marker"), "none"},
      {"PROD short", "error unable to move file pointer"},
      {input_ending_in("PROD %d"), "error std.format"},
      {input_ending_in("PROD \xC3"), "error 4invalid UTF-8 sequence"},
  };
  for (const Case& c : cases) {
    test::FakeFiles system;
    system.files["in"] = c.input;
    plugin::TagInMemory files(system);
    EXPECT_EQ(outcome(files), c.expected) << c.input;
    EXPECT_EQ(system.open_count(), 0u) << c.input;  // the input closed on every way out
    EXPECT_EQ(system.files.size(), 1u) << c.input;  // no tag file among the system's files
  }
}

TEST(ReadTag, TheSystemSeesOnlyTheInputsCalls) {
  test::FakeFiles system;
  system.files["in"] = input_ending_in("PROD 1.0");
  plugin::TagInMemory files(system);
  EXPECT_EQ(outcome(files), "tag PROD 1.0");
  EXPECT_EQ(system.calls, (Calls{"open in read", "seek 3 -100 2", "read 3 8192", "close 3"}));
}

TEST(ReadTag, AMissingInputIsTheCommandsError) {
  test::FakeFiles system;
  plugin::TagInMemory files(system);
  EXPECT_EQ(outcome(files), "error Cannot open or create file 'in'");
}

TEST(TagInMemory, ReleaseClosesTheInputOfARunCutShort) {
  test::FakeFiles system;
  system.files["in"] = "data";
  plugin::TagInMemory files(system);
  const std::optional<install::Handle> in = files.open("in", install::OpenMode::read);
  ASSERT_TRUE(in);
  files.open("tag", install::OpenMode::create);
  files.release();
  files.release();  // nothing is closed twice
  EXPECT_EQ(system.open_count(), 0u);
  EXPECT_EQ(system.calls, (Calls{"open in read", "close 3"}));
}

TEST(TagInMemory, TheCreatedFileStartsEmptyEachTime) {
  test::FakeFiles system;
  plugin::TagInMemory files(system);
  EXPECT_FALSE(files.created());
  const install::Handle tag = *files.open("tag", install::OpenMode::create);
  files.write(tag, "old", 3);
  files.open("tag", install::OpenMode::create);
  EXPECT_EQ(files.created(), "");
  EXPECT_TRUE(system.calls.empty());
}

TEST(Utf16Fit, CutsAtAWholeCharacterWithinTheUnits) {
  struct Case {
    std::string text;
    std::size_t units, bytes;
  };
  const Case cases[] = {
      {"", 0, 0},
      {"abc", 3, 3},
      {"abc", 2, 2},
      {"a\xC3\xA9", 2, 3},                 // é: two bytes, one unit
      {"a\xC3\xA9", 1, 1},                 // not half of é
      {"\xE2\x82\xAC\xE2\x82\xAC", 1, 3},  // €: three bytes, one unit
      {"a\xF0\x9F\x98\x80", 3, 5},         // an emoji: four bytes, a surrogate pair
      {"a\xF0\x9F\x98\x80", 2, 1},         // never half of a pair
  };
  for (const Case& c : cases) EXPECT_EQ(plugin::utf16_fit(c.text, c.units), c.bytes) << c.text << " " << c.units;
}

}  // namespace
