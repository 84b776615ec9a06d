#include "frame/utf8.h"

#include <gtest/gtest.h>

#include "frame/error.h"

namespace {

using frame::utf8::to_utf16;

TEST(Utf8, EncodeUndoesDecodeAtEveryLengthBoundary) {
  for (char32_t c : {U'\x80', U'\x7FF', U'\x800', U'\xD7FF', U'\xE000', U'\xFFFF', U'\x10000', U'\x10FFFF'}) {
    char bytes[4];
    const std::string_view text(bytes, frame::utf8::encode(c, bytes));
    std::size_t pos = 0;
    EXPECT_EQ(frame::utf8::decode(text, pos), c);
    EXPECT_EQ(pos, text.size());
  }
}

TEST(Utf8, ToUtf16UsesSurrogatePairsAboveTheBasicPlane) {
  EXPECT_EQ(to_utf16("a\xC3\xA9\xE2\x82\xAC"), u"a\u00E9\u20AC");
  EXPECT_EQ(to_utf16("\xF0\x9F\x98\x80"), (std::u16string{0xD83D, 0xDE00}));
  // 0x10FFFF less 0x10000 is 0xFFFFF, which puts 0x3FF in each half.
  EXPECT_EQ(to_utf16("\xF4\x8F\xBF\xBF"), (std::u16string{0xDBFF, 0xDFFF}));
  EXPECT_EQ(to_utf16("\xEF\xBF\xBF"), (std::u16string{0xFFFF}));  // the last unit on its own
  EXPECT_EQ(to_utf16("\xF0\x90\x80\x80"), (std::u16string{0xD800, 0xDC00}));  // the first pair
  EXPECT_EQ(to_utf16("del\x7F"), u"del\x7F");
  EXPECT_EQ(to_utf16(""), u"");
}

TEST(Utf8, IllFormedNamesAreRejected) {
  for (const char* name : {"caf\xE9.bin", "\xE9", "a\xED\xA0\x80", "\xC0\x80", "\x80", "a\x80" "b", "\xC3\x7F",
                           "\xC3\xC0", "\xE0\xC0\x80", "\xED\x7F\x80", "\xF0\xC0\x80\x80", "\xF4\x7F\x80\x80",
                           "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xE2\x82"}) {
    try {
      to_utf16(name);
      ADD_FAILURE() << name;
    } catch (const frame::Error& e) {
      EXPECT_EQ(e.message(), "4invalid UTF-8 sequence");
    }
    EXPECT_THROW(frame::utf8::check(name), frame::Error);
  }
  EXPECT_NO_THROW(frame::utf8::check("plain \xC3\xA9 \xF0\x9F\x98\x80"));
  for (const char* name : {"del\x7F", "\xE0\xBF\xBF", "\xED\x80\x80", "\xF0\xBF\xBF\xBF", "\xF1\x80\x80\x80",
                           "\xF3\xA0\x80\x80", "\xF4\x80\x80\x80"})
    EXPECT_NO_THROW(frame::utf8::check(name)) << testing::PrintToString(name);
}

}  // namespace
