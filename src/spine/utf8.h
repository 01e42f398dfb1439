#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lumerith {

// What starts at one position of UTF-8 text: a character, or bytes that are none.
struct Utf8Char {
  std::optional<char32_t> code_point;  // empty when the bytes are not a character
  // The whole sequence, or for bad bytes the maximal subpart: the longest start
  // of a well-formed sequence (at least one byte), so U+FFFD replaces each once.
  std::size_t length = 1;

  bool operator==(const Utf8Char&) const = default;
};

// Decodes the sequence at `pos` (< text.size()). Only well-formed sequences are
// characters: shortest form, no surrogates, nothing above U+10FFFF.
constexpr Utf8Char decode_utf8_at(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return {lead, 1};
  std::size_t trail;
  char32_t code_point;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the first continuation byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    trail = 1;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trail = 2;
    code_point = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // below: overlong
    if (lead == 0xED) high = 0x9F;  // above: surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trail = 3;
    code_point = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // below: overlong
    if (lead == 0xF4) high = 0x8F;  // above: past U+10FFFF
  } else {
    return {std::nullopt, 1};  // continuation byte, C0, C1 or F5..FF
  }
  for (std::size_t i = 1; i <= trail; ++i) {
    if (pos + i >= text.size()) return {std::nullopt, i};
    const unsigned char b = byte(pos + i);
    if (b < low || b > high) return {std::nullopt, i};
    code_point = (code_point << 6) | (b & 0x3F);
    low = 0x80;
    high = 0xBF;
  }
  return {code_point, trail + 1};
}

// Appends the shortest UTF-8 form of a Unicode scalar value.
inline void append_utf8(std::string& out, char32_t code_point) {
  const auto put = [&](char32_t bits) { out.push_back(static_cast<char>(bits)); };
  if (code_point < 0x80) {
    put(code_point);
  } else if (code_point < 0x800) {
    put(0xC0 | (code_point >> 6));
    put(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    put(0xE0 | (code_point >> 12));
    put(0x80 | ((code_point >> 6) & 0x3F));
    put(0x80 | (code_point & 0x3F));
  } else {
    put(0xF0 | (code_point >> 18));
    put(0x80 | ((code_point >> 12) & 0x3F));
    put(0x80 | ((code_point >> 6) & 0x3F));
    put(0x80 | (code_point & 0x3F));
  }
}

}  // namespace lumerith
