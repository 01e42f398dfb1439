#include "uart/hex_payload.h"

#include <cstddef>
#include <string>

#include "spine/text.h"

namespace lumerith {
namespace {

// Length of the well-formed UTF-8 sequence at `pos` and its code point, or 0
// when the bytes there are not one (they are then kept as they are).
std::size_t utf8_sequence(std::string_view s, std::size_t pos, char32_t& code_point) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  std::size_t length;
  if (b0 < 0x80) {
    code_point = b0;
    return 1;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    code_point = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    code_point = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    code_point = b0 & 0x07;
  } else {
    return 0;
  }
  if (pos + length > s.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return 0;
    code_point = (code_point << 6) | (b & 0x3F);
  }
  constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code_point < kShortest[length]) return 0;  // overlong forms are not characters
  return length;
}

std::string without_separators(std::string_view payload) {
  std::string out;
  out.reserve(payload.size());
  for (std::size_t pos = 0; pos < payload.size();) {
    char32_t cp = 0;
    const std::size_t length = utf8_sequence(payload, pos, cp);
    if (length == 0) {
      out.push_back(payload[pos++]);
      continue;
    }
    if (!is_white_space(cp) && cp != U',' && cp != U'-') out.append(payload.substr(pos, length));
    pos += length;
  }
  return out;
}

// One left-to-right pass; what the removal joins is not searched again.
std::string without_all(std::string_view text, std::string_view marker) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    if (text.substr(pos, marker.size()) == marker) {
      pos += marker.size();
    } else {
      out.push_back(text[pos++]);
    }
  }
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two hex digits, or "+" and one digit, as a number parser in base 16 reads them.
int pair_value(char first, char second) {
  const int low = hex_digit(second);
  if (low < 0) return -1;
  if (first == '+') return low;
  const int high = hex_digit(first);
  return high < 0 ? -1 : high * 16 + low;
}

}  // namespace

Result<std::vector<std::uint8_t>> decode_hex_payload(std::string_view payload) {
  using Bytes = Result<std::vector<std::uint8_t>>;
  const std::string digits = without_all(without_all(without_separators(payload), "0x"), "0X");
  if (digits.empty()) return Bytes::failure("Empty HEX payload");
  if (digits.size() % 2 != 0) {
    return Bytes::failure(
        "HEX payload must have an even number of hex digits (e.g. '48 65 6C 6C 6F')");
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(digits.size() / 2);
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const int value = pair_value(digits[i], digits[i + 1]);
    if (value < 0) {
      // A pair may cut through a character: show the cut bytes as U+FFFD.
      return Bytes::failure("Invalid HEX byte '" + decode_utf8_lossy(digits.substr(i, 2)) + "'");
    }
    bytes.push_back(static_cast<std::uint8_t>(value));
  }
  return bytes;
}

}  // namespace lumerith
