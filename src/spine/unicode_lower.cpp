#include "spine/unicode_lower.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace lumerith {
namespace {

struct LowerRun {
  char32_t first;
  char32_t last;
  std::int32_t delta;
  std::uint32_t stride;
};
struct SpecialLower {
  char32_t code_point;
  char32_t lower[2];
};
struct CodeRange {
  char32_t first;
  char32_t last;
};

#include "spine/unicode_lower_table.inc"

template <std::size_t N>
bool in_ranges(const CodeRange (&ranges)[N], char32_t c) {
  const auto it = std::upper_bound(std::begin(ranges), std::end(ranges), c,
                                   [](char32_t v, const CodeRange& r) { return v < r.first; });
  return it != std::begin(ranges) && c <= std::prev(it)->last;
}

char32_t simple_lower(char32_t c) {
  const auto it = std::upper_bound(std::begin(kLowerRuns), std::end(kLowerRuns), c,
                                   [](char32_t v, const LowerRun& r) { return v < r.first; });
  if (it == std::begin(kLowerRuns)) return c;
  const LowerRun& run = *std::prev(it);
  if (c > run.last || (c - run.first) % run.stride != 0) return c;
  return static_cast<char32_t>(static_cast<std::int64_t>(c) + run.delta);
}

// One decoded character: its code point, or none for a byte that starts no
// valid sequence; `length` is the bytes it covers.
struct Decoded {
  std::optional<char32_t> code_point;
  std::size_t length;
};

Decoded decode_at(std::string_view s, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t need;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {std::nullopt, 1};
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (pos + i >= s.size()) return {std::nullopt, 1};
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return {std::nullopt, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, need + 1};
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

constexpr char32_t kCapitalSigma = 0x3A3;

// Capital sigma ends a word when a cased letter comes before it and none after,
// case-ignorable characters skipped on both sides.
bool is_final_sigma(const std::vector<std::optional<char32_t>>& chars, std::size_t i) {
  const auto cased_beyond = [&](std::size_t j, int step) {
    while (j < chars.size()) {
      if (!chars[j] || !in_ranges(kCaseIgnorable, *chars[j])) {
        return chars[j].has_value() && in_ranges(kCased, *chars[j]);
      }
      if (step < 0 && j == 0) return false;
      j = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(j) + step);
    }
    return false;
  };
  return i > 0 && cased_beyond(i - 1, -1) && !cased_beyond(i + 1, +1);
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::vector<std::optional<char32_t>> chars;
  std::vector<std::string_view> pieces;
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decode_at(text, pos);
    chars.push_back(d.code_point);
    pieces.push_back(text.substr(pos, d.length));
    pos += d.length;
  }
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (!chars[i]) {
      out.append(pieces[i]);
      continue;
    }
    const char32_t c = *chars[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
      continue;
    }
    if (c == kCapitalSigma) {
      append_utf8(out, is_final_sigma(chars, i) ? 0x3C2 : 0x3C3);
      continue;
    }
    const auto special = std::find_if(std::begin(kSpecialLowers), std::end(kSpecialLowers),
                                      [&](const SpecialLower& s) { return s.code_point == c; });
    if (special != std::end(kSpecialLowers)) {
      for (char32_t l : special->lower) append_utf8(out, l);
      continue;
    }
    append_utf8(out, simple_lower(c));
  }
  return out;
}

}  // namespace lumerith
