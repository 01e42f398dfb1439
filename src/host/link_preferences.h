#pragma once

#include <nlohmann/json.hpp>

#include "spine/command_queue.h"
#include "spine/commands.h"

namespace lumerith {

// Whether a link that drops without the user asking comes back on its own:
// the settings' links.auto_reconnect, on unless it is a false.
bool auto_reconnect_of(const nlohmann::json& settings);

// Switches both workers' auto-reconnect on or off (it starts on): with it off,
// a link that ends without the user asking stays down, and one that is
// waiting to come back stops waiting. Called at the start and whenever the
// user turns it.
void set_auto_reconnect(const Sender<BleCommand>& ble, const Sender<UartCommand>& uart, bool on);

}  // namespace lumerith
