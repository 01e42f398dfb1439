#include "ble/demo_simulator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "protocol/measurement_parser.h"
#include "spine/text.h"

namespace lumerith {
namespace {

std::string reading(std::string_view head, double value, double low, double high,
                    std::string_view tail) {
  const double clamped = std::min(std::max(value, low), high);
  std::string line(head);
  line += format_hundredths(clamped);
  line += tail;
  return line;
}

}  // namespace

std::int32_t saturating_trunc_i32(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

std::string simulated_line(std::string_view mode, double p) {
  if (mode == "capacitance") return reading("C: ", 22.0 * std::cos(p) + 47.0, 0.0, 100.0, " nF");
  if (mode == "voltage") {
    return reading("V: ", 3.2 * std::sin(p) + 5.0 + 0.4 * std::cos(2.7 * p), 0.0, 10.0, " V");
  }
  if (mode == "current") return reading("I: ", 2.9 * std::sin(p) + 4.8, 0.0, 10.0, " mA");
  if (saturating_trunc_i32(10.0 * p) % 19 == 0) return "R: OPEN";
  return reading("R: ", 1650.0 * std::sin(0.7 * p) + 2450.0 + 280.0 * std::cos(1.9 * p), 50.0,
                 4950.0, " Ohm");
}

BleFrame DemoSimulator::sim_tick(Clock::time_point now) {
  last_step_ = now;
  phase_ += kPhaseStep;
  BleFrame frame;
  frame.raw = simulated_line(mode_, phase_);
  frame.at = std::chrono::system_clock::now();
  frame.timestamp = event_timestamp(frame.at);
  frame.parsed = parse_measurement_line(frame.raw);
  return frame;
}

void DemoSimulator::take_mode_from_sent_text(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kHeads{{
      {"<V", "voltage"},
      {"<I", "current"},
      {"<C", "capacitance"},
      {"<R", "resistance"},
  }};
  for (const auto& [head, mode] : kHeads) {
    if (text.find(head) != std::string_view::npos) {
      mode_ = mode;
      return;
    }
  }
}

}  // namespace lumerith
