#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "ble/device_table.h"
#include "spine/clock.h"
#include "spine/command_queue.h"
#include "spine/commands.h"
#include "spine/event_proxy.h"
#include "spine/result.h"

namespace lumerith {

// The system's advertisement watcher for one scan. Its calls run on the
// worker thread; advertisements reach the table on the system callback thread.
class AdvertisementWatcher {
 public:
  virtual ~AdvertisementWatcher() = default;
  virtual Status<> set_active_scanning() = 0;
  // From now on every advertisement goes to `table`.
  virtual Status<> register_handler(std::shared_ptr<DeviceTable> table) = 0;
  virtual Status<> start() = 0;
  virtual Status<> stop() = 0;
  // Once this returns, the table receives nothing more.
  virtual Status<> unregister_handler() = 0;
};

// What a scan needs from the system's Bluetooth LE stack.
class ScanBackend {
 public:
  virtual ~ScanBackend() = default;
  // One new watcher per scan; the error is the system's text.
  virtual Result<std::unique_ptr<AdvertisementWatcher>> create_watcher() = 0;
  virtual NameLookup& name_lookup() = 0;
};

struct ScanTimes {
  std::chrono::seconds whole_seconds{5};  // scanning ends once this many have passed
  Clock::duration command_wait = std::chrono::milliseconds(120);
  Clock::duration list_period = std::chrono::milliseconds(600);
  Clock::duration name_lookup_budget = std::chrono::seconds(2);
};

// One scan on the calling (worker) thread; posts every scan event and returns
// the command that ended it early, if any. A queue closed without Shutdown
// ends the scan and returns Shutdown. A Drain does not end it: it is reported
// after the scan's last event. A StartScan that arrives while the scan runs,
// or waits at the front of the queue when it ends or fails, is answered by
// this scan's ble_scan_finished and not run again.
std::optional<BleCommand> run_scan(ScanBackend& backend, Clock& clock,
                                   Receiver<BleCommand>& commands, const EventProxy& events,
                                   bool filter_tarvoni, const ScanTimes& times = {});

}  // namespace lumerith
