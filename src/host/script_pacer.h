#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "host/script_batcher.h"
#include "spine/clock.h"

namespace lumerith {

// Where paced scripts go: the platform's web view, on the UI thread.
class ScriptOutlet {
 public:
  virtual ~ScriptOutlet() = default;
  // Runs the script in the page without waiting for it.
  virtual void evaluate(std::string_view script) = 0;
  // Calls ScriptPacer::flush_due once, on the UI thread, after `delay`; zero
  // means on this turn of the loop, after what is already due.
  virtual void schedule_flush(std::chrono::milliseconds delay) = 0;
};

// Evaluations leave at most once a millisecond; what arrives meanwhile is
// joined by the batcher. A lone event goes on this turn of the loop, and a
// full batch at once.
class ScriptPacer {
 public:
  static constexpr std::chrono::milliseconds kMinFlushInterval{1};

  ScriptPacer(ScriptOutlet& outlet, const Clock& clock) : outlet_(outlet), clock_(clock) {}

  void submit(std::string_view script);
  // The flush the outlet was asked for.
  void flush_due();

 private:
  void flush();

  ScriptOutlet& outlet_;
  const Clock& clock_;
  ScriptBatcher batch_;  // scripts waiting for the next evaluation
  bool flush_scheduled_ = false;
  std::optional<Clock::time_point> last_flush_;
};

}  // namespace lumerith
