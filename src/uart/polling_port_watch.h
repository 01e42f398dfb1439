#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "spine/clock.h"
#include "uart/serial_port.h"

namespace lumerith {

// A port watch for a platform that gives no notice of ports coming and
// going: a thread of its own lists the ports every `period` and tells of any
// change. The source is its own, not the worker's, so that the two threads
// share nothing.
class PollingPortWatch final : public PortWatch {
 public:
  PollingPortWatch(PortListSource& source, Clock& clock,
                   Clock::duration period = std::chrono::seconds(1));
  ~PollingPortWatch() override;
  PollingPortWatch(const PollingPortWatch&) = delete;
  PollingPortWatch& operator=(const PollingPortWatch&) = delete;

  void start(std::function<void()> changed) override;

 private:
  void poll(const std::function<void()>& changed, std::vector<UartPortInfo>& last);

  PortListSource& source_;
  Clock& clock_;
  Clock::duration period_;
  std::mutex mutex_;
  std::condition_variable stop_changed_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace lumerith
