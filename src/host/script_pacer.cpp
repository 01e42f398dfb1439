#include "host/script_pacer.h"

#include <string>

namespace lumerith {

void ScriptPacer::submit(const AppEvent& event) {
  if (batch_.add(event)) {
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
  const PageDelivery delivery = batch_.take();
  if (delivery.is_batch) {
    outlet_.deliver_batch(delivery.text);
  } else {
    outlet_.evaluate(delivery.text);
  }
  last_flush_ = clock_.now();
}

}  // namespace lumerith
