/*
 * Runs board text through the measurement parser at three levels: whole lines, single segments and
 * bare numbers. Line tests state complete records and pass them to one comparison helper, because
 * a line drops its bad segments silently; the segment test checks the error text that explains
 * such a drop. Values are compared exactly, not within a tolerance, so a rounding slip in scaling
 * or in a fast path shows up. The last tests hold the parser against from_chars and
 * format_hundredths, and under a locale with a decimal comma.
 */
#include "protocol/measurement_parser.h"

#include <gtest/gtest.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumerith {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A number that is NaN matches NaN.
bool same_number(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// One record as the parser should return it. An open reading has no value, so value is empty there
// rather than zero or infinity.
struct Expected {
  std::string mode;
  std::optional<double> value;
  std::string raw_value_str;
  std::string unit;
  bool is_open;
  double normalized;
};

// An open circuit reads as full scale: normalized is 1.0 although there is no number to divide.
Expected open_reading(std::string mode, std::string unit) {
  return {std::move(mode), std::nullopt, "OPEN", std::move(unit), true, 1.0};
}
// Takes normalized as an argument instead of deriving it, so the first table states the ratio and
// its cap at 1.0 independently of the reading helper below.
Expected voltage(double v, std::string raw, double normalized) {
  return {"voltage", v, std::move(raw), "V", false, normalized};
}

// The ASSERT macros return from this helper only, so a mismatch in one line does not stop the
// caller's loop from trying the remaining lines.
void expect_records(std::string_view text, const std::vector<Expected>& expected) {
  const std::vector<Measurement> got = parse_measurement_line(text);
  // Must hold before the loop, which indexes expected with positions taken from got.
  ASSERT_EQ(got.size(), expected.size()) << "line: " << text;
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "line: " << text << ", record " << i);
    const Measurement& m = got[i];
    const Expected& e = expected[i];
    EXPECT_EQ(m.mode, e.mode);
    // Both sides have to agree on having a value before either one is dereferenced.
    ASSERT_EQ(m.value.has_value(), e.value.has_value());
    if (e.value) {
      // Equality treats -0.0 and 0.0 as the same number; the sign of a zero is caught by the
      // raw_value_str check, which expects "-0.00".
      EXPECT_TRUE(same_number(*m.value, *e.value)) << *m.value;
    }
    EXPECT_EQ(m.raw_value_str, e.raw_value_str);
    EXPECT_EQ(m.unit, e.unit);
    EXPECT_EQ(m.is_open, e.is_open);
    EXPECT_TRUE(same_number(m.normalized, e.normalized)) << m.normalized;
  }
}

// A bad segment costs only itself: "V: 1, garbage, I: 2" still gives two records. Only the comma
// separates, so a line break or semicolon inside a segment spoils the whole segment. Normalized is
// the magnitude over full scale, capped at 1.0: 5 Ohm gives 5 / 5000 = 0.001, while 12000 Ohm
// gives 1.0. The text is rounded to two decimals but the value is not, so 9.999 keeps its value
// beside "10.00".
TEST(ParseMeasurementLine, ReadsEveryReadableSegmentInOrder) {
  const Expected open_r = open_reading("resistance", "Ohm");
  const struct {
    std::string_view text;
    std::vector<Expected> records;
  } cases[] = {
      {"V: 3.3V", {voltage(3.3, "3.30", 3.3 / 10.0)}},
      {"R: 12000 Ohm", {{"resistance", 12000.0, "12000.00", "Ohm", false, 1.0}}},
      {"I: -4.2 mA", {{"current", -4.2, "-4.20", "mA", false, 4.2 / 10.0}}},
      {"R: OPEN", {open_r}},
      {"R: open", {open_r}},
      {"R: OL", {open_r}},
      {"R: ol Ohm", {open_r}},
      {"R:Open\u03A9", {open_r}},
      {"V: OPEN V", {open_reading("voltage", "V")}},
      {"R: 5\u03A9", {{"resistance", 5.0, "5.00", "Ohm", false, 0.001}}},
      {"V: 3.30 V, I: 4.80 mA",
       {voltage(3.3, "3.30", 3.3 / 10.0), {"current", 4.8, "4.80", "mA", false, 4.8 / 10.0}}},
      {"V: 1, garbage, I: 2",
       {voltage(1.0, "1.00", 0.1), {"current", 2.0, "2.00", "mA", false, 0.2}}},
      {"V: 1,", {voltage(1.0, "1.00", 0.1)}},
      {",, ,V: 2,,", {voltage(2.0, "2.00", 0.2)}},
      // A decimal comma is a separator: the fraction becomes a bad segment of its own.
      {"V: 1,5", {voltage(1.0, "1.00", 0.1)}},
      // Outer white space is any Unicode White_Space, at every trim.
      {"\u00A0\tV:\u2003+1e3\u3000V\u00A0", {voltage(1000.0, "1000.00", 1.0)}},
      {"V: 3.14159", {voltage(3.14159, "3.14", 3.14159 / 10.0)}},
      {"V: 9.999", {voltage(9.999, "10.00", 9.999 / 10.0)}},
      {"V: .5", {voltage(0.5, "0.50", 0.05)}},
      {"V: 5.", {voltage(5.0, "5.00", 0.5)}},
      {"V: -0", {voltage(-0.0, "-0.00", 0.0)}},
      {"V: inf", {voltage(kInf, "inf", 1.0)}},
      {"V: -Infinity V", {voltage(-kInf, "-inf", 1.0)}},
      {"V: NaN", {voltage(kNaN, "NaN", kNaN)}},
      {"V: nan", {voltage(kNaN, "NaN", kNaN)}},
      // Beyond the range of a double: rounded to infinity or zero, not rejected.
      {"V: 1e400", {voltage(kInf, "inf", 1.0)}},
      {"V: -0.0001e-400", {voltage(-0.0, "-0.00", 0.0)}},
      {"R: 1.8e308", {{"resistance", kInf, "inf", "Ohm", false, 1.0}}},
      {"", {}},
      {"v: 1", {}},
      {"V 1", {}},
      {"X: 1", {}},
      {"V", {}},
      {"V:", {}},
      {"V: V", {}},
      {"V: 1\r\nV: 2", {}},
      {"V: 1;I: 2", {}},
      {"V: 1 2", {}},
      {"V: 1_000", {}},
      {"V: 0x10", {}},
      {"V: +", {}},
      {"V: -", {}},
      {"V: .", {}},
      {"V: ++1", {}},
      {"V: 1e", {}},
      {"V: 1e+", {}},
      {"V: e5", {}},
      {"V: infin", {}},
      {"V: nan(1)", {}},
      {"V: \u0663", {}},
      {"V: 1\xFF", {}},
      {"\xC3V: 1, I: 2\xE2\x82", {}},
  };
  for (const auto& c : cases) expect_records(c.text, c.records);
}

// The normalized value the mode's full scale gives.
Expected reading(std::string mode, std::string unit, double full_scale, double v, std::string raw) {
  // The magnitude is used, so -2.5 nF against 100 gives 0.025. NaN fails the comparison with 1.0
  // and passes through as NaN, whereas infinity is capped at 1.0.
  const double quotient = std::fabs(v) / full_scale;
  return {std::move(mode), v,     std::move(raw),
          std::move(unit), false, quotient > 1.0 ? 1.0 : quotient};
}
Expected volts(double v, std::string raw) { return reading("voltage", "V", 10.0, v, raw); }
Expected current(double v, std::string raw) { return reading("current", "mA", 10.0, v, raw); }
Expected capacitance(double v, std::string raw) {
  return reading("capacitance", "nF", 100.0, v, raw);
}
// Against a full scale of 5000, 1200 Ohm normalizes to 0.24 and 10000 Ohm is capped at 1.0.
Expected resistance(double v, std::string raw) {
  return reading("resistance", "Ohm", 5000.0, v, raw);
}

// Value, text and normalized all refer to the mode's own unit after scaling: 4.7 uF becomes 4700
// nF, whose quotient of 47 is capped at 1.0. Scaling must not round twice, since the comparison is
// exact. Range is judged after scaling as well: 1e308 kV would be 1e311 V and becomes infinity.
// Case matters in the prefix, where m and M differ by a factor of a billion, but not in the
// spelled-out ohm.
TEST(ParseMeasurementLine, ScalesAPrefixedUnitToTheModesUnit) {
  const struct {
    std::string_view text;
    std::vector<Expected> records;
  } cases[] = {
      // As boards in the field write them.
      {"C: 4.7 uF", {capacitance(4700.0, "4700.00")}},
      {"I: 5 uA", {current(0.005, "0.01")}},
      {"C: 47 pF", {capacitance(0.047, "0.05")}},
      {"I: 0.25 A", {current(250.0, "250.00")}},
      {"V: 3300 mV", {volts(3.3, "3.30")}},
      {"R: 1.2 kOhm", {resistance(1200.0, "1200.00")}},
      // Every prefix of every quantity, micro in its three spellings.
      {"C: 2.2 \u00B5F", {capacitance(2200.0, "2200.00")}},
      {"C: 1 \u03BCF", {capacitance(1000.0, "1000.00")}},
      {"C: 0.001 mF", {capacitance(1000.0, "1000.00")}},
      {"C: 1e-9 F", {capacitance(1.0, "1.00")}},
      {"I: 250 \u00B5A", {current(0.25, "0.25")}},
      {"I: 750 nA", {current(0.00075, "0.00")}},
      {"V: 12 uV", {volts(0.000012, "0.00")}},
      {"V: 0.0011 kV", {volts(1.1, "1.10")}},
      {"R: 470 mOhm", {resistance(0.47, "0.47")}},
      {"R: 2 MOhm", {resistance(2e6, "2000000.00")}},
      {"R: 3.3 k\u03A9", {resistance(3300.0, "3300.00")}},
      {"R: 1 M\u03A9", {resistance(1e6, "1000000.00")}},
      {"R: 10 kohm", {resistance(10000.0, "10000.00")}},
      {"R: 1 kOHM", {resistance(1000.0, "1000.00")}},
      {"R: 2.5kOhm", {resistance(2500.0, "2500.00")}},
      // Read from the digits: the double nearest the scaled decimal.
      {"V: 1234.5678 mV", {volts(1.2345678, "1.23")}},
      {"I: 0.1 A", {current(100.0, "100.00")}},
      {"I: 3 pA", {current(3e-9, "0.00")}},
      {"C: -2.5e3 pF", {capacitance(-2.5, "-2.50")}},
      {"V: -0 mV", {volts(-0.0, "-0.00")}},
      {"V: inf kV", {volts(kInf, "inf")}},
      {"V: 1e308 kV", {volts(kInf, "inf")}},
      {"V: 5e-320 mV", {volts(5e-323, "0.00")}},
      {"R: OL kOhm", {open_reading("resistance", "Ohm")}},
      {"V: 5 mV, I: 2 uA", {volts(0.005, "0.01"), current(0.002, "0.00")}},
      // The mode's own unit reads as it is written, to the last digit.
      {"C: 47 nF", {capacitance(47.0, "47.00")}},
      {"I: 4.80 mA", {current(4.8, "4.80")}},
      {"V: nanV", {voltage(kNaN, "NaN", kNaN)}},
      // A unit of another quantity, prefixed or not, is no reading of this one.
      {"V: 5 Ohm", {}},
      {"V: 5 mA", {}},
      {"I: 5 V", {}},
      {"C: 1 kOhm", {}},
      {"R: 2 uF", {}},
      {"V: OPEN mA", {}},
      {"V: 5 Ohm, V: 1 V", {volts(1.0, "1.00")}},
      // Not SI prefixes, or not joined to the unit.
      {"R: 2 KOhm", {}},
      {"V: 5 m V", {}},
      {"V: 5 Mv", {}},
      {"V: 5 xV", {}},
      {"V: mV", {}},
      {"C: F", {}},
  };
  for (const auto& c : cases) expect_records(c.text, c.records);
}

// Messages quote the segment after trimming, so "  X: 1 " is reported as "X: 1". The prefix is
// judged before the number, and a unit that belongs to another mode gets its own message: "5 Ohm"
// under V is a wrong unit, while "5 mv" counts as a bad number.
TEST(ParseMeasurementSegment, NamesWhyASegmentIsNotAReading) {
  const struct {
    std::string_view segment;
    std::string_view error;
  } cases[] = {
      {"", "Empty measurement segment"},
      {" \t\u00A0\u3000", "Empty measurement segment"},
      {"  X: 1 ", "Unsupported measurement segment: X: 1"},
      {"v: 1", "Unsupported measurement segment: v: 1"},
      {"V", "Unsupported measurement segment: V"},
      {"V : 1", "Unsupported measurement segment: V : 1"},
      {" V: 5 mv\r\n", "Invalid numeric value in segment: V: 5 mv"},
      {"V: 5 Ohm", "Unit of another quantity in segment: V: 5 Ohm"},
      {"V:", "Invalid numeric value in segment: V:"},
      {"I: 1.2.3 mA", "Invalid numeric value in segment: I: 1.2.3 mA"},
  };
  for (const auto& c : cases) {
    const auto result = parse_measurement_segment(c.segment);
    // The error is read only from a failed result, so this has to stop the test first.
    ASSERT_FALSE(result.ok()) << c.segment;
    EXPECT_EQ(result.error(), c.error);
  }
  // The success path trims too, and the text is padded to two decimals: 22.5 becomes "22.50".
  const auto ok = parse_measurement_segment(" C: 22.5 nF ");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value().raw_value_str, "22.50");
}

// Works on the bare number, with no trimming: " 1" and "1 " are refused here, though the segment
// parser strips outer white space. A leading plus, leading zeros and any letter case of inf and
// nan are accepted.
TEST(ParseBoardNumber, AcceptsTheBoardGrammarOnly) {
  const struct {
    std::string_view text;
    std::optional<double> value;
  } cases[] = {
      {"+.5e-1", 0.05},     {"1E+05", 100000.0},  {"00012.5000", 12.5},    {"-INF", -kInf},
      {"+infinity", kInf},  {"-nan", kNaN},       {"5e-324", 5e-324},      {"", std::nullopt},
      {" 1", std::nullopt}, {"1 ", std::nullopt}, {"1e5.0", std::nullopt}, {"0b1", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = parse_board_number(c.text);
    ASSERT_EQ(got.has_value(), c.value.has_value()) << c.text;
    // The sign of a NaN is not compared, so "-nan" only has to give some NaN.
    if (got) {
      EXPECT_TRUE(same_number(*got, *c.value)) << c.text << " gave " << *got;
    }
  }
}

// Short decimals take a shortcut around from_chars and to_chars; it must give
// the same value and text as the general path.
TEST(ParseMeasurementLine, ShortDecimalsReadAsTheGeneralPathWould) {
  // Lengths run from no digits to 18, past the 15 significant digits a double can always hold.
  // With two decimals, 90071992547409 falls on both sides of 2^53 = 9007199254740992 when counted
  // in hundredths: .05 gives 9007199254740905 and .99 gives 9007199254740999.
  const std::string_view integers[] = {"",
                                       "0",
                                       "00",
                                       "1",
                                       "7",
                                       "09",
                                       "10",
                                       "99",
                                       "123",
                                       "4999",
                                       "2147483648",
                                       "90071992547409",
                                       "999999999999999",
                                       "1000000000000000",
                                       "123456789012345678"};
  // Includes a bare point, zeros that add nothing, and more than two decimals, where the text must
  // be rounded. 0.125 is exact in binary and so a true tie between two hundredths.
  const std::string_view fractions[] = {"",     ".",    ".0",  ".5",  ".05",     ".99",
                                        ".995", ".125", ".00", ".01", ".1234567"};
  for (std::string_view sign : {"", "+", "-"}) {
    for (std::string_view integer : integers) {
      for (std::string_view fraction : fractions) {
        // An empty integer with "" or "." has no digit at all and is not a number, so from_chars
        // would fail on it.
        if (integer.empty() && fraction.size() < 2) continue;
        const std::string number = std::string(integer) + std::string(fraction);
        double expected = 0.0;
        // The sign stays out of this text because from_chars does not accept a leading plus.
        ASSERT_EQ(std::from_chars(number.data(), number.data() + number.size(), expected).ec,
                  std::errc());
        // Negation is exact and also turns 0.0 into -0.0, which is what "-0" should read as.
        if (sign == "-") expected = -expected;
        const auto records = parse_measurement_line("V: " + std::string(sign) + number);
        ASSERT_EQ(records.size(), 1u) << sign << number;
        EXPECT_EQ(*records[0].value, expected) << sign << number;
        // Needed beside the equality check, which cannot tell -0.0 from 0.0.
        EXPECT_EQ(std::signbit(*records[0].value), std::signbit(expected)) << sign << number;
        EXPECT_EQ(records[0].raw_value_str, format_hundredths(expected)) << sign << number;
      }
    }
  }
}

// strtod and printf follow the process locale; the board always writes a point.
TEST(ParseMeasurementLine, IgnoresADecimalCommaLocale) {
  // Copied into a string because a later setlocale call may overwrite the text the returned
  // pointer refers to.
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  // A null result means the locale is not installed; the second test makes sure that the one
  // selected really uses a comma.
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr ||
      std::string_view(std::localeconv()->decimal_point) != ",") {
    // The locale belongs to the whole process, and GTEST_SKIP returns at once, so it has to be put
    // back first.
    std::setlocale(LC_ALL, previous.c_str());
    GTEST_SKIP() << "no locale with a decimal comma";
  }
  // Parsing and formatting both run while the comma locale is active; the comma in the text still
  // separates two segments.
  const auto records = parse_measurement_line("V: 3.5 V, R: 1234.5e1 Ohm");
  const std::string big = format_hundredths(-1234567.891);
  // Restored before the first check, so a failing ASSERT cannot leave the comma locale to the
  // tests that follow.
  std::setlocale(LC_ALL, previous.c_str());

  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].value, 3.5);
  EXPECT_EQ(records[0].raw_value_str, "3.50");
  EXPECT_EQ(records[1].raw_value_str, "12345.00");
  // Neither a decimal comma nor grouping marks may appear in the text.
  EXPECT_EQ(big, "-1234567.89");
}

}  // namespace
}  // namespace lumerith
