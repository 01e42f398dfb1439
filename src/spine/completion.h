#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "spine/clock.h"

namespace lumerith {

// A count of parties still to finish something (each worker answering what it
// was sent, each worker releasing its link). Any thread counts down; one
// waits with a deadline, so an ending never hangs on a worker stuck in a call.
class Completion {
 public:
  explicit Completion(int parties) : remaining_(parties) {}

  void done() {
    {
      std::lock_guard lock(mutex_);
      if (remaining_ > 0) --remaining_;
    }
    finished_.notify_all();
  }

  bool is_done() const {
    std::lock_guard lock(mutex_);
    return remaining_ == 0;
  }

  // True when every party finished before the deadline.
  bool wait_until(Clock::time_point deadline, Clock& clock = system_clock()) {
    std::unique_lock lock(mutex_);
    return clock.wait_until(finished_, lock, deadline, [&] { return remaining_ == 0; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable finished_;
  int remaining_;
};

// Tells a Completion, if there is one, that this party finished.
inline void report_done(const std::shared_ptr<Completion>& completion) {
  if (completion) completion->done();
}

}  // namespace lumerith
