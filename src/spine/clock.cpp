/*
 * Backs Clock with the standard steady clock and real blocking waits, through one shared instance.
 */
#include "spine/clock.h"

#include <thread>

namespace lumerith {
namespace {

class SystemClock final : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  void sleep_for(duration d) override { std::this_thread::sleep_for(d); }
  bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                  time_point deadline, const std::function<bool()>& ready) override {
    // Rechecks `ready()` on each wakeup, so a spurious one does not end the wait.
    return cv.wait_until(lock, deadline, ready);
  }
};

}  // namespace

Clock& system_clock() {
  // Built on the first call, once even if threads race.
  static SystemClock clock;
  return clock;
}

}  // namespace lumerith
