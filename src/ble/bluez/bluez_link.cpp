#include "ble/bluez/bluez_link.h"

#include "ble/bluez/bluez_gatt.h"
#include "ble/bluez/bluez_scan.h"
#include "ble/system_ble_link.h"

namespace lumerith {

std::unique_ptr<BleLink> make_bluez_ble_link(Clock& clock) {
  return make_bluez_ble_link(clock, bluez::BusTimeouts{});
}

std::unique_ptr<BleLink> make_bluez_ble_link(Clock& clock, bluez::BusTimeouts timeouts) {
  auto bus = std::make_shared<bluez::BluezBus>(timeouts);
  return std::make_unique<SystemBleLink>(std::make_shared<bluez::BluezScanBackend>(bus),
                                         std::make_shared<bluez::BluezGattClient>(bus), clock);
}

}  // namespace lumerith
