#pragma once

#include <memory>

#include "ble/bluez/bluez_bus.h"
#include "ble/gatt_link.h"

namespace lumerith::bluez {

// The GATT client over BlueZ: Device1.Connect until the services are
// resolved, StartNotify/StopNotify, the Value property's changes as
// notifications, and WriteValue of type "command" for writes without response.
class BluezGattClient final : public GattClient {
 public:
  explicit BluezGattClient(std::shared_ptr<BluezBus> bus);

  Result<std::string, GattError> open_device(const BleDeviceInfo& device) override;
  Status<GattError> discover_services(const std::string& device) override;
  Result<std::vector<GattServiceInfo>, GattError> services(const std::string& device) override;
  Result<std::unique_ptr<NotifySubscription>, GattError> subscribe(
      const std::string& characteristic, std::shared_ptr<LineBuffer> handler) override;
  Status<GattError> start_notify(const std::string& characteristic) override;
  void stop_notify(const std::string& characteristic) override;
  Status<GattError> write_without_response(const std::string& characteristic,
                                           std::span<const std::uint8_t> bytes) override;
  void close_device(const std::string& device) override;
  std::unique_ptr<LinkWatch> watch_device(const std::string& device,
                                          std::function<void()> lost) override;

 private:
  std::shared_ptr<BluezBus> bus_;
};

}  // namespace lumerith::bluez
