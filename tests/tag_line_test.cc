#include "tag/tag_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/error.h"

namespace {

using namespace std::string_literals;

// Has no base class; write_text is the one member offered for output. Each call is stored as its
// own copy, so write boundaries can be compared as well as the joined bytes.
struct Recorder {
  std::vector<std::string> writes;
  void write_text(std::string_view bytes) { writes.emplace_back(bytes); }
  std::string bytes() const {
    std::string all;
    for (const auto& w : writes) all += w;
    return all;
  }
};

struct Outcome {
  std::string handed;   // every byte handed to the stream
  std::string message;  // empty when the rendering completed
};

Outcome render(const std::string& tag) {
  Recorder out;
  try {
    tag::write_formatted_line(out, tag);
  } catch (const frame::Error& e) {
    return {out.bytes(), std::string(e.message())};
  }
  return {out.bytes(), ""};
}

struct Case {
  std::string tag;
  std::string handed;
  std::string message;
};

// Messages are compared whole, so kNoValue does not match the longer texts that begin with it.
constexpr const char* kSpec = "std.format invalid specifier";
constexpr const char* kFew = "std.format too few arguments";
constexpr const char* kOverflow = "std.format int overflow";
constexpr const char* kNoValue = "std.format";
constexpr const char* kUtf8 = "4invalid UTF-8 sequence";

// EXPECT rather than ASSERT lets later rows run after a mismatch. PrintToString keeps tags with
// NUL or non-text bytes readable.
void expect_all(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const Outcome got = render(c.tag);
    EXPECT_EQ(got.message, c.message) << "tag: " << testing::PrintToString(c.tag);
    EXPECT_EQ(got.handed, c.handed) << "tag: " << testing::PrintToString(c.tag);
  }
}

TEST(TagLine, PlainTextAndPercentEscapes) {
  const std::string ascii100 = "PROD" + std::string(96, 'x');
  expect_all({
      {"PROD", "PROD\r\n", ""},
      {ascii100, ascii100 + "\r\n", ""},
      {"PROD 1.2.3 build 77", "PROD 1.2.3 build 77\r\n", ""},
      {"PROD*#-0.9", "PROD*#-0.9\r\n", ""},
      {"PROD 50%% off", "PROD 50% off\r\n", ""},
      {"PROD%%%%", "PROD%%\r\n", ""},
      {"PROD\x00\x0D\x0A"s, "PROD\x00\x0D\x0A\r\n"s, ""},
  });
}

// Where the tag stops or turns decides the message. In %%% the first pair yields a percent sign
// and the third opens a directive the end cuts off. A star directly after flags or a dot asks for
// an argument (kFew), but in %5* the width is already read, so the star counts as the conversion
// (kNoValue).
TEST(TagLine, DirectivesFail) {
  expect_all({
      {"PROD 100%", "PROD 100", kSpec},    {"PROD%%%", "PROD%", kSpec},   {"PROD%d", "PROD", kNoValue},
      {"PROD%s", "PROD", kNoValue},        {"PROD%5d", "PROD", kNoValue}, {"PROD%-08.3f", "PROD", kNoValue},
      {"PROD% x", "PROD", kNoValue},       {"PROD%.x", "PROD", kNoValue}, {"PROD%5*", "PROD", kNoValue},
      {"PROD%-%", "PROD", kNoValue},       {"PROD%-", "PROD", kSpec},     {"PROD%12", "PROD", kSpec},
      {"PROD%.", "PROD", kSpec},           {"PROD%.5", "PROD", kSpec},    {"PROD%5.", "PROD", kSpec},
      {"PROD%*d", "PROD", kFew},           {"PROD%-*", "PROD", kFew},     {"PROD%*", "PROD", kFew},
      {"PROD%.*d", "PROD", kFew},          {"PROD%5.*", "PROD", kFew},    {"PROD%\xFF", "PROD", kNoValue},
      {"PROD%\xC3\xA9", "PROD", kNoValue},
  });
}

TEST(TagLine, OnlyTheFiveFlagCharactersAreFlags) {
  // A flag keeps the directive open, so a tag ending after one ends inside it.
  expect_all({
      {"PROD%+", "PROD", kSpec},  {"PROD% ", "PROD", kSpec},
      {"PROD%#", "PROD", kSpec}, {"PROD%0", "PROD", kSpec},  {"PROD%+- #0", "PROD", kSpec},
      {"PROD%,", "PROD", kNoValue}, {"PROD%'", "PROD", kNoValue}, {"PROD%!", "PROD", kNoValue},
  });
}

// Slash and colon are the ASCII neighbours of 0 and 9, so they catch a digit test that is off by
// one.
TEST(TagLine, NumbersEndAtTheFirstByteThatIsNoDigit) {
  expect_all({
      {"PROD%10", "PROD", kSpec},  {"PROD%.0", "PROD", kSpec},   {"PROD%109", "PROD", kSpec},
      {"PROD%5/", "PROD", kNoValue}, {"PROD%5:", "PROD", kNoValue}, {"PROD%.5/", "PROD", kNoValue},
      {"PROD%.5:", "PROD", kNoValue}, {"PROD%/", "PROD", kNoValue},  {"PROD%:", "PROD", kNoValue},
      {"PROD%./", "PROD", kNoValue},  {"PROD%.:", "PROD", kNoValue},
  });
}

// The limit is 2147483647. 3000000000 would still fit in 32 unsigned bits, and 9999999999 shows
// that overflow is reported ahead of the missing conversion.
TEST(TagLine, NumbersOverflowPastInt32) {
  expect_all({
      {"PROD%2147483647d", "PROD", kNoValue},
      {"PROD%2147483648d", "PROD", kOverflow},
      {"PROD%9999999999", "PROD", kOverflow},
      {"PROD%.2147483648x", "PROD", kOverflow},
      {"PROD%.2147483647", "PROD", kSpec},
      {"PROD%0002147483648d", "PROD", kOverflow},  // the zeros are flags
      {"PROD%3000000000d", "PROD", kOverflow},
      {"PROD%.3000000000d", "PROD", kOverflow},
  });
}

TEST(TagLine, WellFormedUtf8PassesUnchanged) {
  for (const char* tag : {"PROD\xC3\xA9", "PROD\xE2\x82\xAC", "PROD\xF0\x9F\x98\x80", "PROD\xEF\xBF\xBF",
                          "PROD\xF4\x8F\xBF\xBF", "PROD\xED\x9F\xBF", "PROD\xEE\x80\x80", "PROD\xC2\x80",
                          // the edges of each first byte's second-byte range
                          "PROD\xE0\xBF\xBF", "PROD\xED\x80\x80", "PROD\xF0\xBF\xBF\xBF", "PROD\xF1\x80\x80\x80",
                          "PROD\xF3\xA0\x80\x80", "PROD\xF4\x80\x80\x80", "PROD\xDF\xBF", "PROD\x7F"}) {
    expect_all({{tag, std::string(tag) + "\r\n", ""}});
  }
}

// Covers overlong forms, surrogates (ED A0 80), values past U+10FFFF (F4 90 80 80) and truncation.
// The literals are split before "A" because a hex escape would otherwise take it as another digit.
TEST(TagLine, IllFormedUtf8Fails) {
  for (const char* tag :
       {"PROD\xFF", "PROD\x80", "PROD\xC0\xAF", "PROD\xC1\xBF", "PROD\xE0\x80\xAF", "PROD\xE0\x9F\xBF",
        "PROD\xF0\x80\x80\xAF", "PROD\xF0\x8F\xBF\xBF", "PROD\xED\xA0\x80", "PROD\xED\xBF\xBF", "PROD\xF4\x90\x80\x80",
        "PROD\xF5\x80\x80\x80", "PROD\xF8\x88\x80\x80\x80", "PROD\xC3", "PROD\xE2\x82", "PROD\xF0\x9F\x98",
        "PROD\xC3"
        "A",
        "PROD\xE2\x82"
        "A",
        // continuation bytes just outside 80-BF, and first bytes' ranges
        "PROD\xC3\x7F", "PROD\xC3\xC0", "PROD\xE0\xC0\x80", "PROD\xED\x7F\x80", "PROD\xF0\xC0\x80\x80",
        "PROD\xF4\x7F\x80\x80", "PROD\xE1\x80\x7F", "PROD\xF1\x80\x80\xC0"}) {
    expect_all({{tag, "PROD", kUtf8}});
  }
}

TEST(TagLine, ASequenceCutByTheTagsEndFailsWhateverFollowsIt) {
  // The tag is a view into the window: the bytes after it are not its own.
  const std::string window = "PROD\xC3\xA9 PROD\xE2\x82\xAC";
  Recorder out;
  try {
    tag::write_formatted_line(out, std::string_view(window).substr(0, 5));
    ADD_FAILURE() << "no failure";
  } catch (const frame::Error& e) {
    EXPECT_EQ(e.message(), kUtf8);
  }
  EXPECT_EQ(out.bytes(), "PROD");
}

TEST(TagLine, FirstFailingPointDecides) {
  expect_all({
      {"PROD\xFF%", "PROD", kUtf8},
      {"PROD%d\xFF", "PROD", kNoValue},
      {"PROD%%\xFF", "PROD%", kUtf8},
      {"PROD\xC3\xA9%", "PROD\xC3\xA9", kSpec},
  });
}

TEST(TagLine, OneWritePerCharacterThenTheLineEnd) {
  Recorder out;
  tag::write_formatted_line(out, "PR\xC3\xA9%%");
  EXPECT_EQ(out.writes, (std::vector<std::string>{"P", "R", "\xC3\xA9", "%", "", "\r\n"}));
}

}  // namespace
