// The tag list's lines and names, past what the script's table shows: the
// edges of each rule, the case folding that tells two names apart, and the
// pattern's replacement.

#include <gtest/gtest.h>

#include <string>

#include "frame/error.h"
#include "stamp/output_name.h"
#include "stamp/tag_list.h"

namespace {

using namespace std::literals;

std::string refusal(std::string_view list) {
  try {
    stamp::read_tag_list(list, "l");
  } catch (const frame::Error& e) {
    return std::string(e.message());
  }
  return "accepted";
}

TEST(TagList, LinesAndTheirEnds) {
  const auto entries = stamp::read_tag_list(
      "\xEF\xBB\xBF"
      "a\tPROD 1\r\n\nb\tPROD\t2\r\r\nc\t",
      "l");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].line, 1u);
  EXPECT_EQ(entries[0].tag, "PROD 1");
  EXPECT_EQ(entries[1].line, 3u);
  EXPECT_EQ(entries[1].tag, "PROD\t2\r");  // only the CR of CR LF goes; the tag's check refuses the rest
  EXPECT_EQ(entries[2].tag, "");
}

TEST(TagList, Refusals) {
  const struct {
    std::string_view list, message;
  } cases[] = {
      {"a\tPROD\n\xEF\xBB\xBF"
       "b\tPROD",
       "'l' line 2 (\xEF\xBB\xBF"
       "b): the name may hold only letters, digits, - _ . + and visible characters "
       "beyond ASCII"},  // a BOM only at the start
      {"a b\tPROD",
       "'l' line 1 (a b): the name may hold only letters, digits, - _ . + and visible characters beyond ASCII"},
      {"{name}\tPROD",
       "'l' line 1 ({name}): the name may hold only letters, digits, - _ . + and visible characters "
       "beyond ASCII"},
      {"\xC4\x80\tPROD\n\xC4\x81\tPROD", "'l' line 2 (\xC4\x81): the name is that of line 1"},  // Ā ā
      {"\xCE\xA3\tPROD\n\xCF\x83\tPROD", "'l' line 2 (\xCF\x83): the name is that of line 1"},  // Σ σ
      {"\xD0\x81\tPROD\n\xD1\x91\tPROD", "'l' line 2 (\xD1\x91): the name is that of line 1"},  // Ё ё
      {"\r\n\r\n", "'l' lists no tag"},
      {"COM\xC2\xB3.txt\tPROD", "'l' line 1 (COM\xC2\xB3.txt): the name is one that Windows keeps for a device"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.list), c.message) << c.list;
}

TEST(TagList, AtMostTenThousandLines) {
  std::string list;
  for (int i = 1; i <= 10000; ++i) list += "n" + std::to_string(i) + "\tPROD\n";
  EXPECT_EQ(refusal(list), "accepted");
  EXPECT_EQ(refusal(list + "\n\n"), "accepted");  // empty lines past it are nothing to stamp
  EXPECT_EQ(refusal(list + "last\tPROD"), "'l' has more than 10000 lines");
}

TEST(OutputName, NamesAtTheEdges) {
  EXPECT_EQ(stamp::name_fault(std::string(100, 'x')), "");
  EXPECT_EQ(stamp::name_fault(std::string(101, 'x')), "the name is longer than 100 bytes");
  for (const std::string_view name : {"CONSOLE", "COM10", "con-x", "NULL.txt", "a.b", "caf\xC3\xA9", "\xE6\x97\xA5"})
    EXPECT_EQ(stamp::name_fault(name), "") << name;
  for (const std::string_view name : {"con", "Aux.tar.gz", "lpt0", "COM9.exe"})
    EXPECT_EQ(stamp::name_fault(name), "the name is one that Windows keeps for a device") << name;
}

TEST(OutputName, FoldedNamesTellApartWhatDiffers) {
  EXPECT_EQ(stamp::folded_name("caf\xC3\xA9"), stamp::folded_name("CAF\xC3\x89"));  // café, CAFÉ
  EXPECT_NE(stamp::folded_name("\xC3\xB7"), stamp::folded_name("\xC3\x97"));        // ÷ and × are not a pair
  EXPECT_NE(stamp::folded_name("\xC4\xB8"), stamp::folded_name("\xC4\xB7"));        // ĸ has no capital; ķ is Ķ's
  EXPECT_NE(stamp::folded_name("a1"), stamp::folded_name("a2"));
}

TEST(OutputName, EveryFieldReplaced) {
  EXPECT_EQ(stamp::output_name("out/{name}/setup-{name}.exe", "x"), "out/x/setup-x.exe");
  EXPECT_EQ(stamp::output_name("{name}", "{name}"), "{name}");
  EXPECT_EQ(stamp::output_name("{nam}{name}", "a"), "{nam}a");
}

}  // namespace
