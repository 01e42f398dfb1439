#include "uart/hex_payload.h"

#include <cstddef>
#include <string>

#include "spine/text.h"
#include "spine/utf8.h"

namespace lumerith {
namespace {

// White space, commas and dashes may stand between the pairs; bytes that are
// not UTF-8 stay, to be reported as they are.
std::string without_separators(std::string_view payload) {
  std::string out;
  out.reserve(payload.size());
  for (std::size_t pos = 0; pos < payload.size();) {
    const Utf8Char c = decode_utf8_at(payload, pos);
    const bool separator = c.code_point && (is_white_space(*c.code_point) ||
                                            *c.code_point == U',' || *c.code_point == U'-');
    if (!separator) out.append(payload.substr(pos, c.length));
    pos += c.length;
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

// Two hex digits, or "+" and one digit, as a number parser in base 16 reads them.
int pair_value(char first, char second) {
  const int low = hex_digit_value(second);
  if (low < 0) return -1;
  if (first == '+') return low;
  const int high = hex_digit_value(first);
  return high < 0 ? -1 : high * 16 + low;
}

}  // namespace

Result<std::vector<std::uint8_t>> decode_hex_payload(std::string_view payload) {
  const std::string digits = without_all(without_all(without_separators(payload), "0x"), "0X");
  if (digits.empty()) return Failure{"Empty HEX payload"};
  if (digits.size() % 2 != 0) {
    return Failure{"HEX payload must have an even number of hex digits (e.g. '48 65 6C 6C 6F')"};
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(digits.size() / 2);
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const int value = pair_value(digits[i], digits[i + 1]);
    if (value < 0) {
      // A pair may cut through a character: show the cut bytes as U+FFFD.
      return Failure{"Invalid HEX byte '" + decode_utf8_lossy(digits.substr(i, 2)) + "'"};
    }
    bytes.push_back(static_cast<std::uint8_t>(value));
  }
  return bytes;
}

}  // namespace lumerith
