#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace lumerith {

// Time and sleeping go through this so that tests can drive cadences
// (simulator steps, idle flushes, scan periods) without real waiting.
class Clock {
 public:
  using duration = std::chrono::steady_clock::duration;
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual time_point now() const = 0;
  virtual void sleep_for(duration d) = 0;
  // Waits on `cv` (with `lock` held) until `ready()` or the deadline; returns ready().
  // A fake clock does not block: it jumps to the deadline when not ready.
  virtual bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                          time_point deadline, const std::function<bool()>& ready) = 0;
};

// The process's real monotonic clock.
Clock& system_clock();

}  // namespace lumerith
