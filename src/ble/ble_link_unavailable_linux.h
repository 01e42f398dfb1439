#pragma once

#include <memory>

#include "ble/ble_link.h"

namespace lumerith {

// A link that reports, through the usual failure events, that this build has
// no Bluetooth LE yet. The demo simulator works without any link.
std::unique_ptr<BleLink> make_unavailable_ble_link();

}  // namespace lumerith
