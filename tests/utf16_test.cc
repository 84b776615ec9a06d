#include "frame/utf16.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "frame/utf8.h"

namespace {

TEST(Utf16, WellFormedTextBecomesItsUtf8) {
  struct Case {
    std::u16string text;
    std::string utf8;
  };
  const Case cases[] = {
      {u"", ""},
      {u"in.bin", "in.bin"},
      {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
      {u"\u00E9\u07FF", "\xC3\xA9\xDF\xBF"},                   // two bytes, both ends
      {u"\u0800\u20AC\uD7FF\uE000\uFFFF", "\xE0\xA0\x80\xE2\x82\xAC\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},                    // a surrogate pair
      {u"\U00010000\U0010FFFF", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
      {u"\uFF3C\uFF02\u0100", "\xEF\xBC\xBC\xEF\xBC\x82\xC4\x80"},  // look-alikes stay what they are
  };
  for (const Case& c : cases) {
    EXPECT_EQ(frame::utf8_from_utf16(c.text), c.utf8) << c.utf8;
    EXPECT_EQ(frame::utf8::to_utf16(c.utf8), c.text) << c.utf8;  // and back
  }
}

TEST(Utf16, ASurrogateWithoutItsPartnerIsRefused) {
  const std::u16string cases[] = {
      {u'\xD800'},
      {u'a', u'\xDBFF'},              // high at the end
      {u'\xD83D', u'a', u'\xDE00'},   // high, then no low
      {u'\xD83D', u'\xD83D', u'\xDE00'},
      {u'\xDC00'},                    // low alone
      {u'\xDE00', u'\xD83D'},         // the pair the wrong way round
      {u'x', u'\xDFFF', u'y'},
  };
  for (const std::u16string& text : cases) EXPECT_EQ(frame::utf8_from_utf16(text), std::nullopt) << text.size();
}

}  // namespace
