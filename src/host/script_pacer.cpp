#include "host/script_pacer.h"

#include <string>

namespace lumerith {

void ScriptPacer::submit(std::string_view script) {
  if (!batch_.can_join(script)) flush();
  if (batch_.add(script)) {
    flush();
  } else if (!flush_scheduled_) {
    flush_scheduled_ = true;
    const bool rested = !last_flush_ || clock_.now() - *last_flush_ >= kMinFlushInterval;
    outlet_.schedule_flush(rested ? std::chrono::milliseconds(0) : kMinFlushInterval);
  }
}

void ScriptPacer::flush_due() {
  flush_scheduled_ = false;
  flush();
}

void ScriptPacer::flush() {
  if (batch_.empty()) return;
  const std::string script = batch_.take();
  outlet_.evaluate(script);
  last_flush_ = clock_.now();
}

}  // namespace lumerith
