#include "spine/text.h"

#include <chrono>
#include <ctime>
#include <optional>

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

std::string event_timestamp() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  if (millis < 0) millis += 1000;
  // Events come by the thousand each second: the local time of day is looked
  // up (time zone rules included) once per second and thread.
  thread_local std::optional<std::time_t> cached_seconds;
  thread_local std::tm cached_local{};
  if (seconds != cached_seconds) {
    cached_local = local_time(seconds);
    cached_seconds = seconds;
  }
  const std::tm& local = cached_local;
  char buffer[16];
  const auto digits2 = [](char* p, int v) {
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
  };
  digits2(buffer, local.tm_hour);
  buffer[2] = ':';
  digits2(buffer + 3, local.tm_min);
  buffer[5] = ':';
  digits2(buffer + 6, local.tm_sec % 60);
  buffer[8] = '.';
  buffer[9] = static_cast<char>('0' + millis / 100);
  buffer[10] = static_cast<char>('0' + millis / 10 % 10);
  buffer[11] = static_cast<char>('0' + millis % 10);
  return std::string(buffer, 12);
}

}  // namespace lumerith
