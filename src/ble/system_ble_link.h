#pragma once

#include <memory>

#include "ble/ble_link.h"
#include "ble/ble_scan.h"
#include "ble/gatt_link.h"
#include "spine/clock.h"

namespace lumerith {

// The BLE link over the system's stack, reached through a scan backend and a
// GATT client (the platform's, or fakes in tests).
class SystemBleLink final : public BleLink {
 public:
  SystemBleLink(std::shared_ptr<ScanBackend> scanner, std::shared_ptr<GattClient> gatt,
                Clock& clock, ScanTimes times = {});

  std::optional<BleCommand> run_scan(Receiver<BleCommand>& commands, const EventProxy& events,
                                     bool filter_tarvoni) override;
  Result<std::unique_ptr<BleConnection>> open_connection(const BleDeviceInfo& device,
                                                         const EventProxy& events) override;
  Status<> write_to_board(BleConnection& connection, std::span<const std::uint8_t> bytes) override;
  void close_connection(std::unique_ptr<BleConnection> connection) override;
  std::unique_ptr<LinkWatch> watch_connection(BleConnection& connection,
                                              std::function<void()> lost) override;

 private:
  std::shared_ptr<ScanBackend> scanner_;
  std::shared_ptr<GattClient> gatt_;
  Clock& clock_;
  ScanTimes times_;
};

}  // namespace lumerith
