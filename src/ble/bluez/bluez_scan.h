#pragma once

#include <memory>
#include <string>

#include "ble/ble_scan.h"
#include "ble/bluez/bluez_bus.h"

namespace lumerith::bluez {

// Scanning over BlueZ: LE discovery on the first adapter, with the object
// manager's devices and their property changes standing in for advertisements.
class BluezScanBackend final : public ScanBackend, public NameLookup {
 public:
  explicit BluezScanBackend(std::shared_ptr<BluezBus> bus);

  Result<std::unique_ptr<AdvertisementWatcher>> create_watcher() override;
  NameLookup& name_lookup() override { return *this; }
  std::optional<std::string> device_name(std::uint64_t address) override;

 private:
  std::shared_ptr<BluezBus> bus_;
  std::string adapter_;  // of the latest scan
};

}  // namespace lumerith::bluez
