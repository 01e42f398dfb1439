/*
 * Adapts the scan and GATT functions to the BleLink interface. It hands out connections as
 * BleConnection and casts them back to GattConnection when they return, so a connection of another
 * type is turned down rather than misused.
 */
#include "ble/system_ble_link.h"

#include "protocol/measurement_parser.h"

namespace lumerith {

SystemBleLink::SystemBleLink(std::shared_ptr<ScanBackend> scanner, std::shared_ptr<GattClient> gatt,
                             Clock& clock, ScanTimes times)
    : scanner_(std::move(scanner)), gatt_(std::move(gatt)), clock_(clock), times_(times) {}

std::optional<BleCommand> SystemBleLink::run_scan(Receiver<BleCommand>& commands,
                                                  const EventProxy& events, bool filter_tarvoni) {
  // The qualifier is needed: inside the class, plain run_scan finds this three-argument member and
  // hides the free function.
  return lumerith::run_scan(*scanner_, clock_, commands, events, filter_tarvoni, times_);
}

Result<std::unique_ptr<BleConnection>> SystemBleLink::open_connection(const BleDeviceInfo& device,
                                                                      const EventProxy& events) {
  auto opened = open_gatt_connection(*gatt_, device, events, &parse_measurement_line);
  // Rewrapped because the two Result types differ in their value type; only the error text carries
  // over.
  if (!opened.ok()) return Failure{opened.error()};
  return std::unique_ptr<BleConnection>(std::move(opened).value());
}

Status<> SystemBleLink::write_to_board(BleConnection& connection,
                                       std::span<const std::uint8_t> bytes) {
  auto* gatt_connection = dynamic_cast<GattConnection*>(&connection);
  if (!gatt_connection) return Failure{"BLE is not connected."};
  return write_gatt(*gatt_, *gatt_connection, bytes);
}

std::unique_ptr<LinkWatch> SystemBleLink::watch_connection(BleConnection& connection,
                                                           std::function<void()> lost) {
  auto* gatt_connection = dynamic_cast<GattConnection*>(&connection);
  if (!gatt_connection) return nullptr;
  return gatt_->watch_device(gatt_connection->device, std::move(lost));
}

void SystemBleLink::close_connection(std::unique_ptr<BleConnection> connection) {
  std::unique_ptr<GattConnection> owned(dynamic_cast<GattConnection*>(connection.get()));
  // Ownership moves only after the cast succeeded; without the release two pointers would delete
  // the same object. If the cast fails, `connection` still destroys its object on return and
  // close_gatt gets null, which it ignores.
  if (owned) (void)connection.release();
  close_gatt(*gatt_, std::move(owned));
}

}  // namespace lumerith
