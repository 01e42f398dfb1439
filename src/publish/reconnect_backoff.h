#pragma once

#include <algorithm>
#include <chrono>

#include "spine/clock.h"

namespace lumerith {

// The waits between connection attempts: the first, then twice as long each
// time up to the last, and the first again once a connection works.
class ReconnectBackoff {
 public:
  ReconnectBackoff(Clock::duration first, Clock::duration last)
      : first_(first), last_(last), next_(first) {}
  Clock::duration next() {
    const Clock::duration wait = next_;
    next_ = std::min(next_ * 2, last_);
    return wait;
  }
  void reset() { next_ = first_; }
  Clock::duration longest() const { return last_; }

 private:
  Clock::duration first_;
  Clock::duration last_;
  Clock::duration next_;
};

}  // namespace lumerith
