#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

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
  // Takes every event, in order, as post() would one by one (events a post
  // refuses are dropped). A sink that can hand them on at once does so, so
  // that a burst wakes its reader once.
  virtual void post_all(std::vector<AppEvent>& events) {
    for (AppEvent& event : events) (void)post(event);
  }
  // Events taken but not yet handed on, so that a producer that can wait (the
  // serial worker under a flood) holds back; 0 from a sink that cannot tell.
  virtual std::size_t backlog() const { return 0; }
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

  // Sends every event, in order, and empties `events`; refused events are lost.
  void send_all(std::vector<AppEvent>& events) const {
    if (sink_ && !events.empty()) sink_->post_all(events);
    events.clear();
  }

  std::size_t backlog() const { return sink_ ? sink_->backlog() : 0; }

 private:
  std::shared_ptr<EventSink> sink_;
};

}  // namespace lumerith
