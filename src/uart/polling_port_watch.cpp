/*
 * A thread lists the ports once a period and calls back when the list differs from the last. The
 * destructor sets a flag under the mutex, wakes the wait and joins.
 */
#include "uart/polling_port_watch.h"

#include <utility>

#include "uart/port_list.h"

namespace lumerith {

PollingPortWatch::PollingPortWatch(PortListSource& source, Clock& clock, Clock::duration period)
    : source_(source), clock_(clock), period_(period) {}

PollingPortWatch::~PollingPortWatch() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void PollingPortWatch::start(std::function<void()> changed) {
  // Listed before this returns: a change after it is a change.
  thread_ =
      std::thread([this, changed = std::move(changed),
                   last = enumerate_serial_ports(source_)]() mutable { poll(changed, last); });
}

void PollingPortWatch::poll(const std::function<void()>& changed, std::vector<UartPortInfo>& last) {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      if (clock_.wait_until(stop_changed_, lock, clock_.now() + period_,
                            [&] { return stopping_; })) {
        return;
      }
    }
    // Listed with the mutex free, so a slow source does not hold up setting the flag, though the
    // join still waits for it.
    auto now = enumerate_serial_ports(source_);
    if (now != last) {
      last = std::move(now);
      changed();
    }
  }
}

}  // namespace lumerith
