/*
 * Collects events posted by the code under test so that a test on another thread can read them or
 * wait for them. post() appends under the mutex and wakes the waiters; wait() checks its condition
 * against the whole history each time, and the more specific waits are conditions built on it.
 * Methods that look through events outside a wait work on the copy from all(), so posting can go
 * on meanwhile. The mutex is not recursive, so a condition must not call this object's methods
 * that lock.
 */
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "spine/event_proxy.h"

namespace lumerith::testing {

// Keeps every event and lets the test wait for a condition on them.
class Events final : public EventSink {
 public:
  bool post(AppEvent& event) override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(event));
    }
    // Outside the lock's scope, so a woken waiter can take the mutex at once.
    changed_.notify_all();
    return true;
  }
  std::vector<AppEvent> all() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> names() {
    std::vector<std::string> names;
    for (const auto& e : all()) names.push_back(event_name(e));
    return names;
  }
  // Waits until `ready` holds for the events so far (generous deadline).
  bool wait(const std::function<bool(const std::vector<AppEvent>&)>& ready,
            std::chrono::seconds deadline = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    // Checked before the first sleep too, so an event that came earlier counts. At the deadline
    // the result is the condition's last value.
    return changed_.wait_for(lock, deadline, [&] { return ready(events_); });
  }
  bool wait_for_list(const std::function<bool(const std::vector<BleDeviceInfo>&)>& ready) {
    return wait([&](const std::vector<AppEvent>& events) {
      // Newest first: only the latest list is judged, and none yet means not ready.
      for (auto it = events.rbegin(); it != events.rend(); ++it) {
        if (const auto* r = std::get_if<BleScanResults>(&*it)) return ready(r->devices);
      }
      return false;
    });
  }
  bool wait_for_frames(std::size_t count) {
    return wait([&](const std::vector<AppEvent>& events) {
      return static_cast<std::size_t>(std::count_if(
                 events.begin(), events.end(),
                 [](const AppEvent& e) { return std::holds_alternative<BleFrame>(e); })) >= count;
    });
  }
  std::vector<std::string> frames() {
    std::vector<std::string> raws;
    for (const auto& e : all()) {
      if (const auto* f = std::get_if<BleFrame>(&e)) raws.push_back(f->raw);
    }
    return raws;
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return events_.size();
  }
  // The names of the events from index `from` on.
  std::vector<std::string> names_from(std::size_t from) {
    const auto names = this->names();
    // The clamp makes an index past the end give an empty result: 5 of 3 names starts at end().
    return {names.begin() + static_cast<std::ptrdiff_t>(std::min(from, names.size())), names.end()};
  }
  // Waits until an event named `name` has come at index `from` or later.
  bool wait_for_name(const std::string& name, std::size_t from = 0) {
    return wait([&](const std::vector<AppEvent>& events) {
      for (std::size_t i = from; i < events.size(); ++i) {
        if (event_name(events[i]) == name) return true;
      }
      return false;
    });
  }
  std::vector<BleDeviceInfo> last_list() {
    const auto events = all();
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      if (const auto* r = std::get_if<BleScanResults>(&*it)) return r->devices;
    }
    return {};
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<AppEvent> events_;
};

}  // namespace lumerith::testing
