#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "spine/app_event.h"
#include "spine/clock.h"

namespace lumerith {

// Plausible board readings without a board: one line per step, the shape a
// board sends, run through the same parser. Lives on the BLE worker thread.
class DemoSimulator {
 public:
  static constexpr double kPhaseStep = 0.38;
  static constexpr Clock::duration kStepInterval = std::chrono::milliseconds(950);

  explicit DemoSimulator(Clock::time_point start) : last_step_(start) {}

  bool is_up() const { return up_; }
  void link_up(Clock::time_point now) {
    up_ = true;
    last_step_ = now;
  }
  // Phase and mode stay, so the next link continues the waveform.
  void link_down() { up_ = false; }

  bool step_due(Clock::time_point now) const { return now - last_step_ >= kStepInterval; }

  // Advances the phase and makes one reading as a ble_frame.
  BleFrame sim_tick(Clock::time_point now);

  const std::string& mode() const { return mode_; }
  void set_mode(std::string mode) { mode_ = std::move(mode); }
  // The first of "<V", "<I", "<C", "<R" found in a sent text picks the mode.
  void take_mode_from_sent_text(std::string_view text);

  double phase() const { return phase_; }

 private:
  bool up_ = false;
  std::string mode_ = "resistance";
  double phase_ = 0.0;
  Clock::time_point last_step_;
};

// The line a board would send in `mode` at `phase`.
std::string simulated_line(std::string_view mode, double phase);

// Truncates toward zero; out-of-range values saturate and NaN gives 0.
std::int32_t saturating_trunc_i32(double value);

}  // namespace lumerith
