#include "protocol/measurement_parser.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

#include "protocol/mode_table.h"
#include "spine/text.h"

namespace lumerith {
namespace {

// The unit a value text ends with, if any: a base unit, in every spelling
// boards use, with an optional SI prefix joined to it.
struct UnitSuffix {
  const ModeInfo* quantity = nullptr;  // null: no unit
  std::size_t base_size = 0;
  std::size_t prefix_size = 0;  // 0: no SI prefix before the base unit
  int prefix_exponent = 0;
};

// The quantity and length of the base unit `text` ends with. None is the
// tail of another, so at most one matches.
UnitSuffix base_unit_of(std::string_view text) {
  const auto unit = [](std::string_view prefix, std::size_t size) {
    return UnitSuffix{mode_by_prefix(prefix), size};
  };
  switch (text.back()) {
    case 'V':
      return unit("V:", 1);
    case 'A':
      return unit("I:", 1);
    case 'F':
      return unit("C:", 1);
    case 'm':
      if (text.ends_with("Ohm") || text.ends_with("ohm")) return unit("R:", 3);
      break;
    case 'M':
      if (text.ends_with("OHM")) return unit("R:", 3);
      break;
    case '\xA9':
      if (text.ends_with("\u03A9")) return unit("R:", 2);
      break;
    default:
      break;
  }
  return {};
}

struct SiPrefix {
  std::string_view symbol;
  int exponent;
};
// Micro comes as a plain "u", the micro sign or the Greek letter.
constexpr std::array<SiPrefix, 8> kSiPrefixes{{
    {"p", -12},
    {"n", -9},
    {"u", -6},
    {"\u00B5", -6},
    {"\u03BC", -6},
    {"m", -3},
    {"k", 3},
    {"M", 6},
}};

UnitSuffix unit_suffix_of(std::string_view value_text) {
  if (value_text.empty()) return {};
  UnitSuffix unit = base_unit_of(value_text);
  if (unit.quantity == nullptr) return unit;
  const std::string_view before = value_text.substr(0, value_text.size() - unit.base_size);
  for (const SiPrefix& prefix : kSiPrefixes) {
    if (before.ends_with(prefix.symbol)) {
      unit.prefix_size = prefix.symbol.size();
      unit.prefix_exponent = prefix.exponent;
      break;
    }
  }
  return unit;
}

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// `lower` must be lower case.
bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_lower(text[i]) != lower[i]) return false;
  }
  return true;
}

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The value of an exponent's digits, held within a range that no double
// reaches, however many digits there are.
std::int64_t exponent_value(std::string_view exponent) {
  constexpr std::int64_t kLimit = std::int64_t{1} << 40;
  std::int64_t e = 0;
  std::size_t i = 0;
  bool negative = false;
  if (i < exponent.size() && (exponent[i] == '+' || exponent[i] == '-')) {
    negative = exponent[i] == '-';
    ++i;
  }
  for (; i < exponent.size() && e < kLimit; ++i) e = e * 10 + (exponent[i] - '0');
  return negative ? -e : e;
}

// The decimal exponent of the leading significant digit, for numbers beyond
// the range of a double: positive means too large, otherwise too small.
std::int64_t leading_exponent(std::string_view integer, std::string_view fraction,
                              std::int64_t exponent) {
  const std::size_t first = integer.find_first_not_of('0');
  if (first != std::string_view::npos) {
    return exponent + static_cast<std::int64_t>(integer.size() - first) - 1;
  }
  const std::size_t zeros = fraction.find_first_not_of('0');
  return exponent - static_cast<std::int64_t>(zeros == std::string_view::npos ? 0 : zeros) - 1;
}

struct BoardNumber {
  double value = 0.0;
  bool negative = false;
  // Set for plain decimals of at most 15 significant digits and two decimals,
  // the board's usual form: their two-decimal text is their own digits.
  bool short_decimal = false;
  std::string_view integer;  // without leading zeros
  std::string_view fraction;
};

constexpr double kPowersOfTen[] = {1.0, 10.0, 100.0};

// Reads `text` times ten to the power `shift`, the step from the unit the
// board wrote to the mode's unit. The scaled number is read from its decimal
// digits, so 3300 mV gives the double nearest 3.3, not 3300 * 0.001.
bool read_board_number(std::string_view text, int shift, BoardNumber& out) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    out.negative = text[i] == '-';
    ++i;
  }
  const std::string_view body = text.substr(i);
  const double sign = out.negative ? -1.0 : 1.0;
  if (body.size() == 3 || body.size() == 8) {
    if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
      out.value = sign * std::numeric_limits<double>::infinity();
      return true;
    }
    if (equals_ignoring_case(body, "nan")) {
      out.value = std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);
      return true;
    }
  }

  // Check the grammar ourselves: from_chars would stop early instead of failing.
  std::size_t j = 0;
  while (j < body.size() && is_digit(body[j])) ++j;
  std::string_view integer = body.substr(0, j);
  std::string_view fraction;
  if (j < body.size() && body[j] == '.') {
    const std::size_t fraction_begin = ++j;
    while (j < body.size() && is_digit(body[j])) ++j;
    fraction = body.substr(fraction_begin, j - fraction_begin);
  }
  if (integer.empty() && fraction.empty()) return false;
  std::string_view exponent;
  if (j < body.size() && (body[j] == 'e' || body[j] == 'E')) {
    const std::size_t exponent_begin = ++j;
    if (j < body.size() && (body[j] == '+' || body[j] == '-')) ++j;
    const std::size_t digits_begin = j;
    while (j < body.size() && is_digit(body[j])) ++j;
    if (j == digits_begin) return false;
    exponent = body.substr(exponent_begin, j - exponent_begin);
  }
  if (j != body.size()) return false;

  const std::size_t first = integer.find_first_not_of('0');
  const std::string_view significant =
      first == std::string_view::npos ? std::string_view() : integer.substr(first);
  if (shift == 0 && exponent.empty() && fraction.size() <= 2 &&
      significant.size() + fraction.size() <= 15) {
    // Exact mantissa over an exact power of ten: one correctly rounded division.
    std::uint64_t mantissa = 0;
    for (char c : significant) mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
    for (char c : fraction) mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
    out.value = sign * (static_cast<double>(mantissa) / kPowersOfTen[fraction.size()]);
    out.short_decimal = true;
    out.integer = significant;
    out.fraction = fraction;
    return true;
  }

  std::string scaled;
  std::string_view digits = body;
  const std::int64_t scaled_exponent = exponent_value(exponent) + shift;
  if (shift != 0) {
    scaled.append(integer.empty() ? "0" : integer);
    if (!fraction.empty()) scaled.append(".").append(fraction);
    scaled.append("e").append(std::to_string(scaled_exponent));
    digits = scaled;
  }
  double magnitude = 0.0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude,
                                            std::chars_format::general);
  if (error == std::errc::result_out_of_range) {
    magnitude = leading_exponent(integer, fraction, scaled_exponent) > 0
                    ? std::numeric_limits<double>::infinity()
                    : 0.0;
  } else if (error != std::errc() || end != digits.data() + digits.size()) {
    return false;
  }
  out.value = sign * magnitude;
  return true;
}

void write_hundredths(const BoardNumber& number, std::string& out) {
  if (!number.short_decimal) {
    out = format_hundredths(number.value);
    return;
  }
  char buffer[24];
  char* p = buffer;
  if (number.negative) *p++ = '-';
  if (number.integer.empty()) {
    *p++ = '0';
  } else {
    p = std::copy(number.integer.begin(), number.integer.end(), p);
  }
  *p++ = '.';
  p = std::copy(number.fraction.begin(), number.fraction.end(), p);
  for (std::size_t n = number.fraction.size(); n < 2; ++n) *p++ = '0';
  out.assign(buffer, p);
}

enum class SegmentFault { kNone, kEmpty, kUnsupported, kForeignUnit, kInvalidNumber };

struct SegmentReading {
  const ModeInfo* row = nullptr;
  bool is_open = false;
  BoardNumber number;
};

// An open marker or a number in the unit ten to the power `shift` of the mode's.
bool read_value(std::string_view value_text, int shift, SegmentReading& out) {
  out.number = BoardNumber{};
  out.is_open = equals_ignoring_case(value_text, "ol") || equals_ignoring_case(value_text, "open");
  return out.is_open || read_board_number(value_text, shift, out.number);
}

// Reads without building any text; `trimmed` is the segment without outer white space.
SegmentFault read_segment(std::string_view segment, std::string_view& trimmed,
                          SegmentReading& out) {
  trimmed = trim_white_space(segment);
  if (trimmed.empty()) return SegmentFault::kEmpty;
  out.row = mode_by_prefix(trimmed);
  if (out.row == nullptr) return SegmentFault::kUnsupported;

  const std::string_view value_text = trim_white_space(trimmed.substr(2));
  const UnitSuffix unit = unit_suffix_of(value_text);
  // Volts in a resistance reply are no resistance, whatever the number.
  if (unit.quantity != nullptr && unit.quantity != out.row) return SegmentFault::kForeignUnit;
  const int base_shift = unit.quantity != nullptr ? -out.row->unit_exponent : 0;
  const std::string_view number_and_prefix =
      value_text.substr(0, value_text.size() - unit.base_size);
  // The prefix first; a letter before the unit that leaves no number is the
  // number's own, as the n of "nanV".
  if (unit.prefix_size > 0 && read_value(trim_white_space(number_and_prefix.substr(
                                             0, number_and_prefix.size() - unit.prefix_size)),
                                         base_shift + unit.prefix_exponent, out)) {
    return SegmentFault::kNone;
  }
  return read_value(trim_white_space(number_and_prefix), base_shift, out)
             ? SegmentFault::kNone
             : SegmentFault::kInvalidNumber;
}

void fill_record(const SegmentReading& reading, Measurement& out) {
  out.mode = reading.row->mode;
  out.unit = reading.row->unit;
  if (reading.is_open) {
    out.value.reset();
    out.raw_value_str = "OPEN";
    out.is_open = true;
    out.normalized = 1.0;
    return;
  }
  const double value = reading.number.value;
  out.value = value;
  write_hundredths(reading.number, out.raw_value_str);
  out.is_open = false;
  const double quotient = std::fabs(value) / reading.row->full_scale;
  out.normalized = quotient > 1.0 ? 1.0 : quotient;
}

}  // namespace

std::optional<double> parse_board_number(std::string_view text) {
  BoardNumber number;
  if (!read_board_number(text, 0, number)) return std::nullopt;
  return number.value;
}

std::string format_hundredths(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // The largest double needs 309 digits before the point.
  std::array<char, 320> buffer;
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                    std::chars_format::fixed, 2);
  return std::string(buffer.data(), result.ptr);
}

Result<Measurement> parse_measurement_segment(std::string_view segment) {
  std::string_view trimmed;
  SegmentReading reading;
  switch (read_segment(segment, trimmed, reading)) {
    case SegmentFault::kNone: {
      Measurement record;
      fill_record(reading, record);
      return record;
    }
    case SegmentFault::kEmpty:
      return Failure{"Empty measurement segment"};
    case SegmentFault::kUnsupported:
      return Failure{"Unsupported measurement segment: " + std::string(trimmed)};
    case SegmentFault::kForeignUnit:
      return Failure{"Unit of another quantity in segment: " + std::string(trimmed)};
    case SegmentFault::kInvalidNumber:
      break;
  }
  return Failure{"Invalid numeric value in segment: " + std::string(trimmed)};
}

std::vector<Measurement> parse_measurement_line(std::string_view text) {
  std::vector<Measurement> records;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t comma = text.find(',', begin);
    const std::string_view piece = text.substr(
        begin, comma == std::string_view::npos ? std::string_view::npos : comma - begin);
    std::string_view trimmed;
    SegmentReading reading;
    if (read_segment(piece, trimmed, reading) == SegmentFault::kNone) {
      if (records.empty()) {
        // One allocation for the usual replies: room for every segment still to come.
        const auto rest = comma == std::string_view::npos ? std::string_view() : text.substr(comma);
        records.reserve(std::min<std::size_t>(
            1 + static_cast<std::size_t>(std::count(rest.begin(), rest.end(), ',')), 8));
      }
      fill_record(reading, records.emplace_back());
    }
    if (comma == std::string_view::npos) break;
    begin = comma + 1;
  }
  return records;
}

}  // namespace lumerith
