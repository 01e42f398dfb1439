#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "spine/command_queue.h"
#include "spine/commands.h"
#include "spine/event_proxy.h"
#include "spine/records.h"
#include "spine/result.h"

namespace lumerith {

// An open GATT link to a board. Each link implementation derives its own.
class BleConnection {
 public:
  virtual ~BleConnection() = default;
};

// Watches one open link for as long as it lives; after it is destroyed its
// callback is not called any more.
class LinkWatch {
 public:
  virtual ~LinkWatch() = default;
};

// The Bluetooth LE service the BLE worker uses: scanning and the GATT link.
// One implementation per platform (BlueZ on Linux), a fake in the tests.
class BleLink {
 public:
  virtual ~BleLink() = default;

  // Runs one scan on the calling (worker) thread and posts all of its events.
  // Returns the command that ended the scan early, if any.
  virtual std::optional<BleCommand> run_scan(Receiver<BleCommand>& commands,
                                             const EventProxy& events, bool filter_tarvoni) = 0;

  // Opens the board's serial-bridge service; notified lines are posted as
  // ble_frame through `events` from the link's own callback thread.
  virtual Result<std::unique_ptr<BleConnection>> open_connection(const BleDeviceInfo& device,
                                                                 const EventProxy& events) = 0;

  // One write without response holding all the bytes.
  virtual Status<> write_to_board(BleConnection& connection,
                                  std::span<const std::uint8_t> bytes) = 0;

  // Never fails; failures of each step are ignored.
  virtual void close_connection(std::unique_ptr<BleConnection> connection) = 0;

  // Has `lost` called, from any thread and maybe more than once, when the
  // board's link drops or the board is forgotten without the worker closing
  // it. Null where the link cannot tell.
  virtual std::unique_ptr<LinkWatch> watch_connection(BleConnection& connection,
                                                      std::function<void()> lost) {
    (void)connection;
    (void)lost;
    return nullptr;
  }
};

}  // namespace lumerith
