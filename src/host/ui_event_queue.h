#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include "spine/app_event.h"
#include "spine/clock.h"

namespace lumerith {

// The UI thread's event queue: any thread posts, the UI thread drains, one
// event at a time, in order. The platform only wakes its loop when told to.
class UiEventQueue {
 public:
  using Handler = std::function<void(AppEvent)>;

  // Delivery per drain stops once this is spent, so that a flood does not
  // starve input and painting; the rest waits for the loop's next turn.
  static constexpr std::chrono::milliseconds kDeliveryBudget{8};

  // Any thread. Takes the event; true when the loop must be woken to drain,
  // which is only when no drain was already due.
  bool post(AppEvent&& event);

  // UI thread. Delivers in order until the queue is empty or the budget is
  // spent (at least one event either way); true when events remain and the
  // loop must drain again. An empty handler drops what it takes.
  bool drain(const Handler& handler, const Clock& clock);

  // Events posted and not yet taken for delivery.
  std::size_t backlog() const;

 private:
  mutable std::mutex mutex_;
  std::deque<AppEvent> queue_;
  bool drain_due_ = false;  // a wake-up was asked for and its drain has not emptied the queue
};

}  // namespace lumerith
