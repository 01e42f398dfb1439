#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "spine/event_json.h"
#include "spine/event_proxy.h"

namespace lumerith::testing {

// Keeps every posted event, as its JSON text.
class RecordingSink final : public EventSink {
 public:
  bool post(AppEvent& event) override {
    std::lock_guard lock(mutex_);
    events_.push_back(write_event_json(event));
    return true;
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

}  // namespace lumerith::testing
