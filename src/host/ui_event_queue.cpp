#include "host/ui_event_queue.h"

#include <utility>

namespace lumerith {

bool UiEventQueue::post(AppEvent&& event) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(event));
  if (drain_due_) return false;
  drain_due_ = true;
  return true;
}

bool UiEventQueue::drain(const Handler& handler, const Clock& clock) {
  const auto deadline = clock.now() + kDeliveryBudget;
  for (bool spent = false;; spent = clock.now() >= deadline) {
    AppEvent event;
    {
      std::lock_guard lock(mutex_);
      // Cleared under the lock with the queue seen empty, so that the next
      // post asks for a wake-up and no event is left without one.
      if (queue_.empty()) {
        drain_due_ = false;
        return false;
      }
      if (spent) return true;
      event = std::move(queue_.front());
      queue_.pop_front();
    }
    if (handler) handler(std::move(event));
  }
}

std::size_t UiEventQueue::backlog() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

}  // namespace lumerith
