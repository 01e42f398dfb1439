#include "host/script_pacer.h"

#include <string>
#include <variant>

namespace lumerith {

namespace {

// The answers to the History view's questions: the chart waits for them to
// redraw after a wheel turn or a pan, and they come a few times a second at
// most, so they need not wait for the interval.
bool awaited(const AppEvent& event) {
  return std::holds_alternative<History>(event) || std::holds_alternative<HistoryError>(event);
}

}  // namespace

void ScriptPacer::submit(const AppEvent& event) {
  if (batch_.add(event) || awaited(event)) {
    flush();
  } else if (!flush_scheduled_) {
    flush_scheduled_ = true;
    std::chrono::milliseconds delay{0};
    if (last_flush_) {
      const auto since = clock_.now() - *last_flush_;
      // Rounded up, so the flush never comes before the interval is over.
      if (since < kMinFlushInterval) {
        delay = std::chrono::ceil<std::chrono::milliseconds>(kMinFlushInterval - since);
      }
    }
    outlet_.schedule_flush(delay);
  }
}

void ScriptPacer::flush_due() {
  flush_scheduled_ = false;
  flush();
}

void ScriptPacer::flush() {
  if (batch_.empty()) return;
  outlet_.deliver_batch(batch_.take());
  last_flush_ = clock_.now();
}

}  // namespace lumerith
