#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "app_event.h"

namespace lumerith {

// Where events go: the UI thread's loop (GTK), the bridge's writer, or a
// test's recorder. post() must be safe from any thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // Takes the event (moves from it) and returns true, or refuses the wake-up
  // and returns false, leaving the event untouched.
  virtual bool post(AppEvent& event) = 0;
};

// Cloneable, thread-safe handle that posts an AppEvent to the UI thread.
class EventProxy {
 public:
  EventProxy() = default;
  explicit EventProxy(std::shared_ptr<EventSink> sink) : sink_(std::move(sink)) {}

  // Returns the event when the loop refused it (nothing queued); every caller
  // in the program ignores that and the event is lost.
  std::optional<AppEvent> send(AppEvent event) const {
    if (!sink_ || !sink_->post(event)) return event;
    return std::nullopt;
  }

 private:
  std::shared_ptr<EventSink> sink_;
};

}  // namespace lumerith
