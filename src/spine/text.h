#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumerith {

// Removes every Unicode White_Space character from both ends. Invalid UTF-8
// is never cut into: only whole white-space characters are removed.
std::string_view trim_white_space(std::string_view text);

// True for a code point with the Unicode White_Space property.
bool is_white_space(char32_t code_point);

// Decodes bytes as UTF-8, replacing every invalid sequence by U+FFFD
// (maximal-subpart rule), so the result is always valid UTF-8.
std::string decode_utf8_lossy(std::string_view bytes);
inline std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes) {
  return decode_utf8_lossy(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// True when the text is valid UTF-8 (no surrogates, no overlongs).
bool is_valid_utf8(std::string_view text);

// The value of one hex digit in either case, or -1.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "48 65 6C" : two upper-case hex digits per byte, single spaces between.
std::string hex_text(std::span<const std::uint8_t> bytes);
inline std::string hex_text(std::string_view bytes) {
  return hex_text(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                bytes.size()));
}

// The bytes of standard base64 text (RFC 4648 alphabet, `=` padding to a
// multiple of four, no line breaks), or nothing for any other text: a stray
// character, a missing or misplaced `=`, or bits left over in the last group.
std::optional<std::string> decode_base64(std::string_view text);

// Local time of day as "HH:MM:SS.mmm" (milliseconds truncated), now or at `at`.
std::string event_timestamp();
std::string event_timestamp(std::chrono::system_clock::time_point at);

// The same instant with its date and the zone's offset, ISO 8601:
// "2026-12-31T10:11:12.131+01:00" (milliseconds truncated).
std::string iso_local_time(std::chrono::system_clock::time_point at);

// iso_local_time for a stream of instants, reusing the last second's text: a
// stream of readings asks for the same second thousands of times.
class LocalTimeText {
 public:
  const std::string& at(std::chrono::system_clock::time_point at);

 private:
  std::int64_t second_ = 0;
  bool cached_ = false;
  std::string text_;
};

}  // namespace lumerith
