#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "host/script_batcher.h"
#include "spine/app_event.h"
#include "spine/clock.h"

namespace lumerith {

// Where paced scripts go: the platform's web view, on the UI thread.
class ScriptOutlet {
 public:
  virtual ~ScriptOutlet() = default;
  // Runs the script in the page without waiting for it.
  virtual void evaluate(std::string_view script) = 0;
  // Hands the page a JSON array of events, each to its handler in order,
  // without waiting; as a script of its own unless the view can pass values.
  virtual void deliver_batch(std::string_view events_json) {
    evaluate(batch_delivery_script(events_json));
  }
  // Calls ScriptPacer::flush_due once, on the UI thread, after `delay`; zero
  // means on this turn of the loop, after what is already due.
  virtual void schedule_flush(std::chrono::milliseconds delay) = 0;
};

// While events stream, evaluations leave at most twice per frame of the page
// (60 frames a second): the page draws what they changed once per frame
// anyway, and every evaluation costs the web process a message and a call
// of its own. Once per frame would cost the stream's last events up to a
// frame more before they are seen (a board that stops was seen 13 ms later).
// What arrives meanwhile is joined by the batcher. An event that comes after
// a quiet interval goes on this turn of the loop; a full batch, and an answer
// the History view waits for, at once with what was joined before it.
class ScriptPacer {
 public:
  static constexpr std::chrono::milliseconds kMinFlushInterval{8};

  ScriptPacer(ScriptOutlet& outlet, const Clock& clock) : outlet_(outlet), clock_(clock) {}

  void submit(const AppEvent& event);
  // The flush the outlet was asked for.
  void flush_due();

 private:
  void flush();

  ScriptOutlet& outlet_;
  const Clock& clock_;
  ScriptBatcher batch_;  // events waiting for the next evaluation
  bool flush_scheduled_ = false;
  std::optional<Clock::time_point> last_flush_;
};

}  // namespace lumerith
