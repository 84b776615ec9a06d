#include "frame/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

constexpr const char* kPath = "C:\\tools\\prodtag.exe";

Args split(std::string_view line, const frame::LeadByteSet& lead = {}) {
  frame::ArgumentList list = frame::split_command_line(line, kPath, lead);
  Args args;
  for (int i = 0; i < list.count(); ++i) args.emplace_back(list.entries()[i]);
  EXPECT_EQ(list.entries()[list.count()], nullptr);
  return args;
}

TEST(CommandLine, WorkedExamples) {
  struct Case {
    std::string text;
    Args args;
  };
  const Case cases[] = {
      {R"(in.bin out.txt)", {"in.bin", "out.txt"}},
      {R"("my input.bin" out.txt)", {"my input.bin", "out.txt"}},
      {R"(a"b c"d)", {"ab cd"}},
      {R"("" out.txt)", {"", "out.txt"}},
      {R"("a""b" c)", {"ab", "c"}},
      {R"("a "" b")", {"a  b"}},
      {R"(a\\b)", {R"(a\\b)"}},
      {R"(a\"b)", {R"(a"b)"}},
      {R"(a\\"b c" d)", {R"(a\b c)", "d"}},
      {R"(a\\\"b)", {R"(a\"b)"}},
      {R"("C:\dir\\" next)", {R"(C:\dir\)", "next"}},
      {R"("C:\dir\" next)", {R"(C:\dir" next)"}},
      {R"("open end)", {"open end"}},
      {R"(*.txt ?)", {"*.txt", "?"}},
      {"   \t ", {}},
      {"", {}},
      {"a\tb  c \t", {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    Args expected = c.args;
    expected.insert(expected.begin(), kPath);
    EXPECT_EQ(split("prodtag.exe " + c.text), expected) << c.text;
  }
}

TEST(CommandLine, ProgramTokenEndsOnlyAtABlankOutsideQuotes) {
  EXPECT_EQ(split(R"("C:\my tools\x.exe"in.bin out.txt)"), (Args{kPath, "out.txt"}));
  EXPECT_EQ(split(R"(x.exe)"), (Args{kPath}));
  EXPECT_EQ(split(R"(C:\a\"b c\x.exe" in)"), (Args{kPath, "in"}));  // backslashes mean nothing there
}

TEST(CommandLine, ControlBytesArePassedOverOnlyAfterTheProgramToken) {
  EXPECT_EQ(split("x.exe \x01\x02\x1F\x0A in\x01 out\x0Bz"), (Args{kPath, "in\x01", "out\x0Bz"}));
  EXPECT_EQ(split("x.exe  \x01in.bin tag.txt"), (Args{kPath, "in.bin", "tag.txt"}));  // blanks and controls alike
  EXPECT_EQ(split("x.exe \xE9t\xE9 \xFF"), (Args{kPath, "\xE9t\xE9", "\xFF"}));
  EXPECT_EQ(split("x\x01y.exe in"), (Args{kPath, "in"}));          // inside the program token
  EXPECT_EQ(split("x.exe  !bang \x21"), (Args{kPath, "!bang", "!"}));  // 33 is the first byte kept
  EXPECT_EQ(split("x.exe \x20\x20\x21"), (Args{kPath, "!"}));
}

TEST(CommandLine, AnEscapedQuoteThenAnOpeningOne) {
  EXPECT_EQ(split(R"(x.exe a\"" b)"), (Args{kPath, R"(a" b)"}));
  EXPECT_EQ(split(R"(x.exe a\\"" b)"), (Args{kPath, R"(a\)", "b"}));
}

TEST(CommandLine, ArgumentsLongerThanTheProgramPath) {
  const std::string long_argument(3000, 'a');
  frame::ArgumentList list = frame::split_command_line("x.exe " + long_argument + " b", "p", {});
  ASSERT_EQ(list.count(), 3);
  EXPECT_EQ(std::string_view(list.entries()[0]), "p");
  EXPECT_EQ(std::string_view(list.entries()[1]), long_argument);
  EXPECT_EQ(std::string_view(list.entries()[2]), "b");
}

TEST(CommandLine, LeadBytesTakeTheirTrailByteAlong) {
  const frame::LeadByteSet cp932 = *frame::built_in_lead_bytes(932);
  // 0x95 0x5C is one character: its 0x5C is no backslash, so the quote closes.
  EXPECT_EQ(split("x.exe \"\x95\x5C\" next", cp932), (Args{kPath, "\x95\x5C", "next"}));
  EXPECT_EQ(split("x.exe \"\x95\x5C\" next"), (Args{kPath, "\x95\" next"}));
  // A lead byte before a blank or quote hides it.
  EXPECT_EQ(split("x.exe \x81 b", cp932), (Args{kPath, "\x81 b"}));
  // The byte after a lead byte is taken along whatever it is.
  EXPECT_EQ(split("x.exe \x81\x01 b", cp932), (Args{kPath, "\x81\x01", "b"}));
  EXPECT_EQ(split("x.exe \x81\x22 b", cp932), (Args{kPath, "\x81\x22", "b"}));
  // A lead byte at the very end keeps its place and its argument counts.
  EXPECT_EQ(split("x.exe a \x81", cp932), (Args{kPath, "a", "\x81"}));
}

TEST(CommandLine, Utf8LooksAlikesAreNoQuotesOrBackslashes) {
  // What a Unicode caller's command line becomes on Windows NT: fullwidth
  // backslash and quote, macron and CJK characters stay in their arguments.
  const frame::LeadByteSet utf8 = *frame::built_in_lead_bytes(frame::kUtf8CodePage);
  EXPECT_EQ(split("x.exe \xC4\x80" "bc.txt sub\xEF\xBC\xBCtag.txt", utf8),
            (Args{kPath, "\xC4\x80" "bc.txt", "sub\xEF\xBC\xBCtag.txt"}));
  EXPECT_EQ(split("x.exe one\xEF\xBC\x82 two\xEF\xBC\x82 \xE6\x97\xA5\xE6\x9C\xAC.txt", utf8),
            (Args{kPath, "one\xEF\xBC\x82", "two\xEF\xBC\x82", "\xE6\x97\xA5\xE6\x9C\xAC.txt"}));
  EXPECT_EQ(split("x.exe \"\xF0\x9F\x98\x80 a\\\" b\" c", utf8), (Args{kPath, "\xF0\x9F\x98\x80 a\" b", "c"}));
}

TEST(CommandLine, AModulePathCutShortEndsAtItsZeroByte) {
  // What Windows Vista and later leave for a path of 260 bytes or more.
  std::string buffer(259, 'p');
  buffer.push_back('\0');
  const std::string_view path = frame::reported_module_path(buffer.data(), 260);
  EXPECT_EQ(path, std::string(259, 'p'));
  frame::ArgumentList list = frame::split_command_line("x.exe in.bin tag.txt", path, {});
  ASSERT_EQ(list.count(), 3);
  EXPECT_EQ(std::string_view(list.entries()[0]), path);
  EXPECT_EQ(std::string_view(list.entries()[1]), "in.bin");
  EXPECT_EQ(std::string_view(list.entries()[2]), "tag.txt");
  // Older systems fill the buffer without a zero byte.
  EXPECT_EQ(frame::reported_module_path(std::string(260, 'p').data(), 260), std::string(260, 'p'));
  // The same in UTF-16.
  const std::u16string wide = u"C:\\x.exe" + std::u16string(1, u'\0') + u"rest";
  EXPECT_EQ(frame::reported_module_path(wide.data(), wide.size()), u"C:\\x.exe");
}

TEST(CommandLine, BuiltInLeadByteRanges) {
  struct Case {
    unsigned code_page;
    std::vector<std::pair<int, int>> ranges;
  };
  const Case cases[] = {
      {932, {{0x81, 0x9F}, {0xE0, 0xFC}}},
      {936, {{0xA1, 0xFE}}},
      {949, {{0x81, 0xFE}}},
      {950, {{0x81, 0xFE}}},
      {1361, {{0x84, 0xD3}, {0xD8, 0xDE}, {0xE0, 0xF9}}},
      {frame::kUtf8CodePage, {}},
  };
  for (const Case& c : cases) {
    frame::LeadByteSet expected;
    for (auto [first, last] : c.ranges)
      for (int b = first; b <= last; ++b) expected.set(b);
    EXPECT_EQ(frame::built_in_lead_bytes(c.code_page), expected) << c.code_page;
  }
  EXPECT_EQ(frame::built_in_lead_bytes(1252), std::nullopt);
}

}  // namespace
