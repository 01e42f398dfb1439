/*
 * Checks the demo simulator's text lines, the measurements parsed from them, its choice of mode
 * and the truncating helper against fixed values. A simulator is built on a zero time point, given
 * a mode and stepped with sim_tick, whose frame holds both the raw line and the parsed reading.
 * The time passed in stays the same throughout, so the readings move with the number of ticks, not
 * with the clock. simulated_line is also checked alone, as a plain function of mode and phase.
 */
#include "ble/demo_simulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "protocol/measurement_parser.h"

namespace lumerith {
namespace {

std::vector<std::string> lines_of_fresh_simulator(const std::string& mode, int steps) {
  DemoSimulator sim(Clock::time_point{});
  sim.set_mode(mode);
  sim.link_up(Clock::time_point{});
  std::vector<std::string> lines;
  for (int i = 0; i < steps; ++i) lines.push_back(sim.sim_tick(Clock::time_point{}).raw);
  return lines;
}

TEST(DemoSimulator, OpenReadingsFollowTheSummedPhase) {
  const auto lines = lines_of_fresh_simulator("resistance", 25);
  // Five steps of 0.38 give 1.9, and ten times that, truncated, is 19. The open readings expected
  // here fall on multiples of 19, and a k of 38 at the tenth step would be one too, so the
  // rounding of the sum shows in the output.
  EXPECT_EQ(lines[4], "R: OPEN");  // k = 19
  // Ten summed steps of 0.38 stay just below 3.8, so k is 37, not 38.
  EXPECT_EQ(lines[9].substr(0, 3), "R: ");
  EXPECT_NE(lines[9], "R: OPEN");
  EXPECT_EQ(lines[24], "R: OPEN");  // k = 95
  for (int step : {1, 2, 3, 4, 6, 10, 24}) EXPECT_NE(lines[step - 1], "R: OPEN") << step;
}

TEST(DemoSimulator, LinesOfEachModeAtAPhase) {
  const struct {
    const char* mode;
    double phase;
    const char* line;
  } cases[] = {
      {"voltage", 0.38, "V: 6.39 V"},       {"current", 0.38, "I: 5.88 mA"},
      {"capacitance", 0.38, "C: 67.43 nF"}, {"resistance", 0.38, "R: 3093.88 Ohm"},
      {"Voltage", 0.38, "R: 3093.88 Ohm"},  {"", 0.38, "R: 3093.88 Ohm"},
      {"voltage", 0.0, "V: 5.40 V"},        {"current", 0.0, "I: 4.80 mA"},
      {"capacitance", 0.0, "C: 69.00 nF"},  {"resistance", 0.0, "R: OPEN"},
      {"resistance", -1.9, "R: OPEN"},      {"capacitance", 3.14159265, "C: 25.00 nF"},
  };
  // Mode names are case-sensitive, and an unknown or empty one falls back to resistance. The
  // capacitance rows fit 47 + 22 cos(phase): 69 at 0, 25 at pi.
  for (const auto& c : cases) {
    EXPECT_EQ(simulated_line(c.mode, c.phase), c.line) << c.mode << " at " << c.phase;
  }
}

// Every line is in its mode's own unit, so its reading is the number it prints.
TEST(DemoSimulator, EveryLineReadsAsTheNumberItPrints) {
  const struct {
    const char* mode;
    const char* head;
    const char* unit;
    double full_scale;
  } modes[] = {{"voltage", "V: ", "V", 10.0},
               {"current", "I: ", "mA", 10.0},
               {"capacitance", "C: ", "nF", 100.0},
               {"resistance", "R: ", "Ohm", 5000.0}};
  for (const auto& m : modes) {
    DemoSimulator sim(Clock::time_point{});
    sim.set_mode(m.mode);
    for (int i = 0; i < 2000; ++i) {
      const BleFrame frame = sim.sim_tick(Clock::time_point{});
      ASSERT_EQ(frame.parsed.size(), 1u) << frame.raw;
      const Measurement& r = frame.parsed[0];
      EXPECT_EQ(r.mode, m.mode);
      EXPECT_EQ(r.unit, m.unit);
      if (frame.raw == "R: OPEN") {
        EXPECT_TRUE(r.is_open);
        continue;
      }
      const std::string tail = std::string(" ") + m.unit;
      ASSERT_TRUE(frame.raw.starts_with(m.head) && frame.raw.ends_with(tail)) << frame.raw;
      // The heads are three characters long. "V: 6.39 V" has nine, so 9 - 3 - 2 leaves the four of
      // "6.39".
      const std::string number = frame.raw.substr(3, frame.raw.size() - 3 - tail.size());
      EXPECT_EQ(r.raw_value_str, number);
      EXPECT_EQ(r.value, parse_board_number(number)) << frame.raw;
      EXPECT_EQ(r.normalized, std::min(std::fabs(*r.value) / m.full_scale, 1.0)) << frame.raw;
    }
  }
}

TEST(DemoSimulator, SentTextPicksTheFirstModeHeadInFixedOrder) {
  const struct {
    const char* text;
    const char* mode;
  } cases[] = {
      {"<C", "capacitance"},   {"read <V now", "voltage"}, {"<I<V", "voltage"},
      {"<R<C", "capacitance"}, {"<I", "current"},          {"x<R", "resistance"},
      {"<v", "current"},       {"hello", "current"},       {"", "current"},
  };
  for (const auto& c : cases) {
    DemoSimulator sim(Clock::time_point{});
    // Starting from "current" shows that text without a head leaves the mode alone. "<I<V" gives
    // voltage, so the fixed order counts and not the position in the text.
    sim.set_mode("current");
    sim.take_mode_from_sent_text(c.text);
    EXPECT_EQ(sim.mode(), c.mode) << c.text;
  }
}

TEST(SaturatingTruncI32, TruncatesTowardZeroAndSaturates) {
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  const struct {
    double value;
    std::int32_t expected;
  } cases[] = {
      {37.999, 37},
      {-37.999, -37},
      {0.0, 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {1e300, kMax},
      {std::numeric_limits<double>::infinity(), kMax},
      {-std::numeric_limits<double>::infinity(), kMin},
      {2147483647.9, kMax},
      {-2147483648.9, kMin},
  };
  // A plain cast of NaN or of an out-of-range double to an integer is undefined, hence the helper.
  // 2147483647.9 still truncates to the maximum itself.
  for (const auto& c : cases) EXPECT_EQ(saturating_trunc_i32(c.value), c.expected) << c.value;
}

}  // namespace
}  // namespace lumerith
