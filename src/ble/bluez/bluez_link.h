#pragma once

#include <memory>

#include "ble/ble_link.h"
#include "ble/bluez/bluez_bus.h"
#include "spine/clock.h"

namespace lumerith {

// The BLE link over BlueZ on the system bus.
std::unique_ptr<BleLink> make_bluez_ble_link(Clock& clock);
std::unique_ptr<BleLink> make_bluez_ble_link(Clock& clock, bluez::BusTimeouts timeouts);

}  // namespace lumerith
