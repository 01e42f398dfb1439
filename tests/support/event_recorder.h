#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "spine/app_event.h"
#include "spine/clock.h"
#include "spine/event_proxy.h"

namespace lumerith::testing {

// A condition on the events posted so far, in the order they were posted.
using Ready = std::function<bool(const std::vector<AppEvent>&)>;

// The names of the events from index `from` on.
inline std::vector<std::string> names(const std::vector<AppEvent>& events, std::size_t from = 0) {
  std::vector<std::string> out;
  for (std::size_t i = from; i < events.size(); ++i) out.push_back(event_name(events[i]));
  return out;
}

// The events of kind E from index `from` on.
template <class E>
std::vector<E> only(const std::vector<AppEvent>& events, std::size_t from = 0) {
  std::vector<E> out;
  for (std::size_t i = from; i < events.size(); ++i) {
    if (const auto* e = std::get_if<E>(&events[i])) out.push_back(*e);
  }
  return out;
}

// Ready once an event of kind E has come at index `from` or later.
template <class E>
Ready has(std::size_t from = 0) {
  return [from](const std::vector<AppEvent>& events) {
    for (std::size_t i = from; i < events.size(); ++i) {
      if (std::holds_alternative<E>(events[i])) return true;
    }
    return false;
  };
}

// Ready once an event named `name` has come at index `from` or later.
inline Ready has_named(std::string name, std::size_t from = 0) {
  return [name = std::move(name), from](const std::vector<AppEvent>& events) {
    for (std::size_t i = from; i < events.size(); ++i) {
      if (event_name(events[i]) == name) return true;
    }
    return false;
  };
}

// E's place among the alternatives of AppEvent.
template <class E, class... Alternatives>
constexpr std::size_t kind_index(const std::variant<Alternatives...>*) {
  constexpr bool same[] = {std::is_same_v<E, Alternatives>...};
  for (std::size_t i = 0; i < sizeof...(Alternatives); ++i) {
    if (same[i]) return i;
  }
  return sizeof...(Alternatives);
}
template <class E>
inline constexpr std::size_t kKind = kind_index<E>(static_cast<const AppEvent*>(nullptr));

struct RecorderOptions {
  // Stamps each event with this clock's time as post() is entered.
  const Clock* clock = nullptr;
  // Runs on the posting thread before the event is kept, as a page that
  // answers would: it may queue the next command or move a fake clock.
  std::function<void(const AppEvent&)> on_post = {};
  // What backlog() reports, asked on the posting thread; without it, 0.
  std::function<std::size_t()> backlog = {};
  // False: events are only counted by kind, so that a sink fed without end
  // (a fuzzer's) neither grows nor allocates.
  bool keep = true;
  // How long the waits wait unless told otherwise.
  std::chrono::milliseconds patience = std::chrono::seconds(10);
  // Room for this many events up front, so that keeping them never moves the
  // ones kept: a benchmark that times each post would see the copy as a stall.
  std::size_t reserve = 0;
};

// Keeps what is posted from any thread, for a test to read back or wait for.
class EventRecorder final : public EventSink {
 public:
  struct Posted {
    AppEvent event;
    Clock::time_point at;  // the epoch without a clock in the options
  };

  explicit EventRecorder(RecorderOptions options = {}) : options_(std::move(options)) {
    events_.reserve(options_.reserve);
    times_.reserve(options_.reserve);
  }

  bool post(AppEvent& event) override {
    const Clock::time_point at = options_.clock ? options_.clock->now() : Clock::time_point{};
    if (options_.on_post) options_.on_post(event);
    {
      std::lock_guard lock(mutex_);
      ++counts_[event.index()];
      if (options_.keep) {
        events_.push_back(std::move(event));
        times_.push_back(at);
      }
    }
    changed_.notify_all();
    return true;
  }
  std::size_t backlog() const override { return options_.backlog ? options_.backlog() : 0; }

  // The events kept, from index `from` on.
  std::vector<AppEvent> events(std::size_t from = 0) const {
    std::lock_guard lock(mutex_);
    if (from >= events_.size()) return {};
    return {events_.begin() + static_cast<std::ptrdiff_t>(from), events_.end()};
  }
  // The events kept with the times they were posted at.
  std::vector<Posted> posted() const {
    std::lock_guard lock(mutex_);
    std::vector<Posted> out;
    out.reserve(events_.size());
    for (std::size_t i = 0; i < events_.size(); ++i) out.push_back({events_[i], times_[i]});
    return out;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return events_.size();
  }
  std::vector<std::string> names(std::size_t from = 0) const {
    std::lock_guard lock(mutex_);
    return testing::names(events_, from);
  }
  template <class E>
  std::vector<E> only(std::size_t from = 0) const {
    std::lock_guard lock(mutex_);
    return testing::only<E>(events_, from);
  }
  // Events of kind E posted so far, kept or not.
  template <class E>
  std::size_t count() const {
    static_assert(kKind<E> < std::variant_size_v<AppEvent>);
    std::lock_guard lock(mutex_);
    return counts_[kKind<E>];
  }

  // True once `ready` holds for the events kept; false at the deadline.
  bool wait_until(const Ready& ready) { return wait_until(ready, options_.patience); }
  bool wait_until(const Ready& ready, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return ready(events_); });
  }
  // The events as they stood when `ready` first held for them, or at the deadline.
  std::vector<AppEvent> events_when(const Ready& ready) {
    return events_when(ready, options_.patience);
  }
  std::vector<AppEvent> events_when(const Ready& ready, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return ready(events_); });
    return events_;
  }
  // True once `count` events of kind E have been posted; false at the deadline.
  template <class E>
  bool wait_for(std::size_t count = 1) {
    return wait_for<E>(count, options_.patience);
  }
  template <class E>
  bool wait_for(std::size_t count, std::chrono::milliseconds timeout) {
    static_assert(kKind<E> < std::variant_size_v<AppEvent>);
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return counts_[kKind<E>] >= count; });
  }

 private:
  const RecorderOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<AppEvent> events_;
  std::vector<Clock::time_point> times_;
  std::array<std::size_t, std::variant_size_v<AppEvent>> counts_{};
};

}  // namespace lumerith::testing
