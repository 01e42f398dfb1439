#include "spine/text.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "spine/system.h"
#include "spine/utf8.h"

namespace lumerith {
namespace {

bool is_ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }

bool is_ascii_white_space(char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// The length of the white-space character that starts at `pos`, or 0.
std::size_t white_space_at(std::string_view text, std::size_t pos) {
  const Utf8Char c = decode_utf8_at(text, pos);
  return c.code_point && is_white_space(*c.code_point) ? c.length : 0;
}

}  // namespace

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// ASCII is tested before decoding: most texts are replies from the board.
std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    if (is_ascii(text[begin])) {
      if (!is_ascii_white_space(text[begin])) break;
      ++begin;
      continue;
    }
    const std::size_t length = white_space_at(text, begin);
    if (length == 0) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    if (is_ascii(text[end - 1])) {
      if (!is_ascii_white_space(text[end - 1])) break;
      --end;
      continue;
    }
    // The last character starts at most three continuation bytes back.
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    if (start + white_space_at(text, start) != end) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // Copy runs of ASCII at once.
    std::size_t run = pos;
    while (run < bytes.size() && is_ascii(bytes[run])) ++run;
    out.append(bytes.substr(pos, run - pos));
    pos = run;
    if (pos >= bytes.size()) break;
    const Utf8Char c = decode_utf8_at(bytes, pos);
    out.append(c.code_point ? bytes.substr(pos, c.length) : "\xEF\xBF\xBD");
    pos += c.length;
  }
  return out;
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    if (is_ascii(text[pos])) {
      ++pos;
      continue;
    }
    const Utf8Char c = decode_utf8_at(text, pos);
    if (!c.code_point) return false;
    pos += c.length;
  }
  return true;
}

namespace {

// The value of one base64 digit, or -1.
constexpr int base64_digit_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  std::uint32_t group = 0;
  int digits = 0;
  for (std::size_t i = 0; i < text.size() - padding; ++i) {
    const int value = base64_digit_value(text[i]);
    if (value < 0) return std::nullopt;
    group = (group << 6) | static_cast<std::uint32_t>(value);
    if (++digits == 4) {
      bytes.push_back(static_cast<char>(group >> 16));
      bytes.push_back(static_cast<char>((group >> 8) & 0xFF));
      bytes.push_back(static_cast<char>(group & 0xFF));
      group = 0;
      digits = 0;
    }
  }
  // The last group: two digits give one byte, three give two; the bits they
  // hold beyond those bytes must be zero, so that one text means one content.
  if (digits == 2) {
    if ((group & 0xF) != 0) return std::nullopt;
    bytes.push_back(static_cast<char>(group >> 4));
  } else if (digits == 3) {
    if ((group & 0x3) != 0) return std::nullopt;
    bytes.push_back(static_cast<char>(group >> 10));
    bytes.push_back(static_cast<char>((group >> 2) & 0xFF));
  }
  return bytes;
}

std::string hex_text(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  if (bytes.empty()) return out;
  out.resize(bytes.size() * 3 - 1);
  char* p = out.data();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) *p++ = ' ';
    *p++ = kDigits[bytes[i] >> 4];
    *p++ = kDigits[bytes[i] & 0x0F];
  }
  return out;
}

namespace {

// Whole seconds since the epoch and the milliseconds past them, both rounded
// down, so that an instant before 1970 still has 0 to 999 milliseconds.
std::pair<std::time_t, int> seconds_and_millis(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  const auto millis = floor<milliseconds>(at.time_since_epoch()).count();
  auto seconds = millis / 1000;
  auto rest = millis % 1000;
  if (rest < 0) {
    rest += 1000;
    --seconds;
  }
  return {static_cast<std::time_t>(seconds), static_cast<int>(rest)};
}

// A field the C library could not fill (Windows has no local time before
// 1970) reads as zeros rather than as stray characters.
void digits(char* p, int value, int count) {
  if (value < 0) value = 0;
  for (int i = count - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// "HH:MM:SS.mmm" at `p` (12 characters).
void time_of_day(char* p, const std::tm& local, int millis) {
  digits(p, local.tm_hour, 2);
  p[2] = ':';
  digits(p + 3, local.tm_min, 2);
  p[5] = ':';
  digits(p + 6, local.tm_sec % 60, 2);  // a leap second reads as :00
  p[8] = '.';
  digits(p + 9, millis, 3);
}

}  // namespace

std::string event_timestamp() { return event_timestamp(std::chrono::system_clock::now()); }

std::string event_timestamp(std::chrono::system_clock::time_point at) {
  const auto [seconds, millis] = seconds_and_millis(at);
  char buffer[12];
  time_of_day(buffer, local_time(seconds), millis);
  return std::string(buffer, sizeof buffer);
}

std::string iso_local_time(std::chrono::system_clock::time_point at) {
  const auto [seconds, millis] = seconds_and_millis(at);
  const ZonedTime zoned = local_time_with_offset(seconds);
  char buffer[29];
  const int year = zoned.local.tm_year + 1900;
  digits(buffer, year < 0 ? 0 : year % 10000, 4);
  buffer[4] = '-';
  digits(buffer + 5, zoned.local.tm_mon + 1, 2);
  buffer[7] = '-';
  digits(buffer + 8, zoned.local.tm_mday, 2);
  buffer[10] = 'T';
  time_of_day(buffer + 11, zoned.local, millis);
  // Offsets are whole minutes in every zone in use; older ones are rounded.
  long offset_minutes = (std::labs(zoned.utc_offset) + 30) / 60;
  buffer[23] = zoned.utc_offset < 0 ? '-' : '+';
  digits(buffer + 24, static_cast<int>(offset_minutes / 60 % 100), 2);
  buffer[26] = ':';
  digits(buffer + 27, static_cast<int>(offset_minutes % 60), 2);
  return std::string(buffer, sizeof buffer);
}

const std::string& LocalTimeText::at(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  const auto millis = floor<milliseconds>(at.time_since_epoch()).count();
  const std::int64_t second = millis >= 0 ? millis / 1000 : (millis - 999) / 1000;
  if (cached_ && second == second_) {
    // Only the milliseconds differ within one second: "...T10:11:12.131+01:00".
    const auto ms = static_cast<int>(millis - second * 1000);
    text_[20] = static_cast<char>('0' + ms / 100);
    text_[21] = static_cast<char>('0' + ms / 10 % 10);
    text_[22] = static_cast<char>('0' + ms % 10);
    return text_;
  }
  text_ = iso_local_time(at);
  second_ = second;
  cached_ = true;
  return text_;
}

}  // namespace lumerith
