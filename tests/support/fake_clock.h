#pragma once

#include <atomic>
#include <chrono>

#include "spine/clock.h"

namespace lumerith::testing {

// A clock that only moves when told to, or when someone waits or sleeps on
// it: timed waits that are not satisfied jump straight to their deadline.
class FakeClock final : public Clock {
 public:
  time_point now() const override { return time_point(duration(ticks_.load())); }
  void advance(duration d) { ticks_.fetch_add(d.count()); }
  void sleep_for(duration d) override { advance(d); }
  bool wait_until(std::condition_variable&, std::unique_lock<std::mutex>&, time_point deadline,
                  const std::function<bool()>& ready) override {
    if (ready()) return true;
    const auto target = deadline.time_since_epoch().count();
    auto current = ticks_.load();
    while (current < target && !ticks_.compare_exchange_weak(current, target)) {
    }
    return ready();
  }

 private:
  std::atomic<duration::rep> ticks_{
      std::chrono::duration_cast<duration>(std::chrono::seconds(1)).count()};
};

}  // namespace lumerith::testing
