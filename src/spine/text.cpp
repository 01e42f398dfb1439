#include "spine/text.h"

#include <chrono>
#include <ctime>

#include "spine/system.h"

namespace lumerith {
namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes one well-formed UTF-8 sequence at `pos`; returns its code point and
// sets `length`, or kInvalid with `length` = the maximal invalid subpart (>= 1).
char32_t decode_one(std::string_view s, std::size_t pos, std::size_t& length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  length = 1;
  if (b0 < 0x80) return b0;
  std::size_t need;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return kInvalid;
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (pos + i >= s.size()) return kInvalid;
    const unsigned char b = byte(pos + i);
    const unsigned char min = i == 1 ? lo : 0x80;
    const unsigned char max = i == 1 ? hi : 0xBF;
    if (b < min || b > max) return kInvalid;
    cp = (cp << 6) | (b & 0x3F);
    length = i + 1;
  }
  length = need + 1;
  return cp;
}

}  // namespace

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto b = static_cast<unsigned char>(text[begin]);
    if (b < 0x80) {  // fast path: ASCII
      if (b == ' ' || (b >= 0x09 && b <= 0x0D)) {
        ++begin;
        continue;
      }
      break;
    }
    std::size_t len;
    const char32_t cp = decode_one(text, begin, len);
    if (cp == kInvalid || !is_white_space(cp)) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const auto b = static_cast<unsigned char>(text[end - 1]);
    if (b < 0x80) {
      if (b == ' ' || (b >= 0x09 && b <= 0x0D)) {
        --end;
        continue;
      }
      break;
    }
    // Find the lead byte of the last character (at most 3 continuation bytes back).
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    std::size_t len;
    const char32_t cp = decode_one(text, start, len);
    if (cp == kInvalid || start + len != end || !is_white_space(cp)) break;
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
    while (run < bytes.size() && static_cast<unsigned char>(bytes[run]) < 0x80) ++run;
    out.append(bytes.substr(pos, run - pos));
    pos = run;
    if (pos >= bytes.size()) break;
    std::size_t len;
    if (decode_one(bytes, pos, len) == kInvalid) {
      out.append("\xEF\xBF\xBD");
    } else {
      out.append(bytes.substr(pos, len));
    }
    pos += len;
  }
  return out;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    std::size_t len;
    if (decode_one(text, pos, len) == kInvalid) return false;
    pos += len;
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
  const std::tm local = local_time(seconds);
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
