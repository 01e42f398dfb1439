/*
 * Converts text between UTF-16 and UTF-8 in both directions, then feeds each converter malformed
 * input and counts the U+FFFD it gives back.
 */
#include "spine/utf16.h"

#include <gtest/gtest.h>

#include <string>

namespace lumerith {
namespace {

TEST(Utf16, EveryCharacterRoundTripsAndUnpairedSurrogatesBecomeReplacements) {
  struct Case {
    std::u16string utf16;
    std::string utf8;
  } cases[] = {
      {u"", ""},
      {u"COM5", "COM5"},
      {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
      {u"\u00E9\u0800\uFFFF", "\xC3\xA9\xE0\xA0\x80\xEF\xBF\xBF"},
      {u"\U0001F600\U0010FFFF", "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_from_utf16(c.utf16), c.utf8);
    EXPECT_EQ(utf16_from_utf8(c.utf8), c.utf16);
  }
  const std::string replacement = "\xEF\xBF\xBD";
  const char16_t high = 0xD83D, low = 0xDE00;
  EXPECT_EQ(utf8_from_utf16(std::u16string{high}), replacement);
  // In the wrong order the halves of U+1F600 form no pair, so each is replaced.
  EXPECT_EQ(utf8_from_utf16(std::u16string{low, high}), replacement + replacement);
  EXPECT_EQ(utf8_from_utf16(std::u16string{u'A', high, u'B'}), "A" + replacement + "B");
}

TEST(Utf16, InvalidUtf8BecomesOneReplacementPerMaximalSubpart) {
  EXPECT_EQ(utf16_from_utf8("\xFF"), u"\uFFFD");
  // The literal is split because \x82b would read as one hex escape.
  EXPECT_EQ(utf16_from_utf8("a\xE2\x82"
                            "b"),
            u"a\uFFFDb");
  // A0 may not follow ED, so no two bytes belong together.
  EXPECT_EQ(utf16_from_utf8("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");
}

}  // namespace
}  // namespace lumerith
