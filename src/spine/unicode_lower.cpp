/*
 * Lower-cases UTF-8 text in two passes: the first splits it into decoded characters and their
 * source bytes, the second maps one character at a time. Decoding finishes first because the sigma
 * rule looks both backward and forward from its position. The range lookups are binary searches,
 * so their tables must stay sorted by first and free of overlaps.
 */
#include "spine/unicode_lower.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "spine/utf8.h"

namespace lumerith {
namespace {

// Covers first, first + stride and so on up to last, each mapped by adding delta; stride must not
// be 0, since simple_lower divides by it.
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
  // This finds the first range starting after c, so only the range before it can hold c.
  const auto it = std::upper_bound(std::begin(ranges), std::end(ranges), c,
                                   [](char32_t v, const CodeRange& r) { return v < r.first; });
  return it != std::begin(ranges) && c <= std::prev(it)->last;
}

char32_t simple_lower(char32_t c) {
  const auto it = std::upper_bound(std::begin(kLowerRuns), std::end(kLowerRuns), c,
                                   [](char32_t v, const LowerRun& r) { return v < r.first; });
  if (it == std::begin(kLowerRuns)) return c;
  const LowerRun& run = *std::prev(it);
  // With first 0x100 and stride 2, 0x102 is mapped but 0x101 falls between steps and stays as it
  // is.
  if (c > run.last || (c - run.first) % run.stride != 0) return c;
  return static_cast<char32_t>(static_cast<std::int64_t>(c) + run.delta);
}

constexpr char32_t kCapitalSigma = 0x3A3;

// Capital sigma ends a word when a cased letter comes before it and none after,
// case-ignorable characters skipped on both sides.
bool is_final_sigma(const std::vector<std::optional<char32_t>>& chars, std::size_t i) {
  // The first character that is not case-ignorable decides; invalid bytes end the search as not
  // cased. Index 0 is tested before stepping back, as j is unsigned.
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
    const Utf8Char c = decode_utf8_at(text, pos);
    chars.push_back(c.code_point);
    pieces.push_back(text.substr(pos, c.length));
    pos += c.length;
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
    // Looked up before simple_lower, which can give only one code point where these give two.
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
