/*
 * Collects posted events under a mutex and hands out copies, so a test can read them while another
 * thread may still be posting.
 */
#pragma once

#include <mutex>
#include <vector>

#include "spine/event_proxy.h"

namespace lumerith::testing {

// Keeps every posted event as it was posted.
class EventRecorder final : public EventSink {
 public:
  bool post(AppEvent& event) override {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    return true;
  }
  std::vector<AppEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> names;
    // Reads the copy from events(), which takes the lock; locking mutex_ here too would lock a
    // non-recursive mutex twice.
    for (const auto& e : events()) names.push_back(event_name(e));
    return names;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<AppEvent> events_;
};

}  // namespace lumerith::testing
