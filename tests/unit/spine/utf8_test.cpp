#include "spine/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace lumerith {
namespace {

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) out += {kDigits[b >> 4], kDigits[b & 0x0F], ' '};
  return out;
}

TEST(DecodeUtf8At, AcceptsOnlyWellFormedSequences) {
  struct Case {
    std::string bytes;
    Utf8Char decoded;
  } cases[] = {
      // The first and last code point of every length.
      {std::string(1, '\0'), {0x00, 1}},
      {"\x7F", {0x7F, 1}},
      {"\xC2\x80", {0x80, 2}},
      {"\xDF\xBF", {0x7FF, 2}},
      {"\xE0\xA0\x80", {0x800, 3}},
      {"\xEF\xBF\xBF", {0xFFFF, 3}},
      {"\xF0\x90\x80\x80", {0x10000, 4}},
      {"\xF4\x8F\xBF\xBF", {0x10FFFF, 4}},
      // Either side of the surrogates.
      {"\xED\x9F\xBF", {0xD7FF, 3}},
      {"\xEE\x80\x80", {0xE000, 3}},
      // Only the sequence is read, not what follows it.
      {"\xCE\xA9x", {0x3A9, 2}},
      // Overlong forms.
      {"\xC0\x80", {std::nullopt, 1}},
      {"\xC1\xBF", {std::nullopt, 1}},
      {"\xE0\x9F\xBF", {std::nullopt, 1}},
      {"\xF0\x8F\xBF\xBF", {std::nullopt, 1}},
      // Surrogates.
      {"\xED\xA0\x80", {std::nullopt, 1}},
      {"\xED\xBF\xBF", {std::nullopt, 1}},
      // Above U+10FFFF.
      {"\xF4\x90\x80\x80", {std::nullopt, 1}},
      {"\xF5\x80\x80\x80", {std::nullopt, 1}},
      {"\xFF", {std::nullopt, 1}},
      // A continuation byte alone.
      {"\x80", {std::nullopt, 1}},
      {"\xBF\x80", {std::nullopt, 1}},
      // Cut short: the maximal subpart is what was well formed so far.
      {"\xC2", {std::nullopt, 1}},
      {"\xE2\x82", {std::nullopt, 2}},
      {"\xF0\x9F", {std::nullopt, 2}},
      {"\xF0\x9F\x98", {std::nullopt, 3}},
      {"\xE2\x82x", {std::nullopt, 2}},
      {"\xF0\x9F\x98x", {std::nullopt, 3}},
      {"\xE2\x28\xA1", {std::nullopt, 1}},
      {"\xF4\x8F\xC0\x80", {std::nullopt, 2}},
  };
  for (const auto& c : cases) {
    const Utf8Char got = decode_utf8_at(c.bytes, 0);
    EXPECT_EQ(got.code_point, c.decoded.code_point) << hex(c.bytes);
    EXPECT_EQ(got.length, c.decoded.length) << hex(c.bytes);
  }
}

TEST(DecodeUtf8At, ReadsAtThePositionGiven) {
  const std::string text = "a\xE2\x82\xAC\xF0\x9F\x98\x80";
  EXPECT_EQ(decode_utf8_at(text, 1), (Utf8Char{0x20AC, 3}));
  EXPECT_EQ(decode_utf8_at(text, 4), (Utf8Char{0x1F600, 4}));
  EXPECT_EQ(decode_utf8_at(text, 2), (Utf8Char{std::nullopt, 1}));
  // The end of the text cuts a sequence even when bytes follow in memory.
  EXPECT_EQ(decode_utf8_at(std::string_view(text).substr(0, 7), 4), (Utf8Char{std::nullopt, 3}));
}

TEST(AppendUtf8, EveryScalarValueDecodesBackFromItsShortestForm) {
  std::string out;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    out.clear();
    append_utf8(out, c);
    const std::size_t shortest = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    ASSERT_EQ(out.size(), shortest) << std::hex << static_cast<std::uint32_t>(c);
    ASSERT_EQ(decode_utf8_at(out, 0), (Utf8Char{c, shortest}))
        << std::hex << static_cast<std::uint32_t>(c);
  }
}

}  // namespace
}  // namespace lumerith
