#pragma once

#include "spine/command_queue.h"
#include "spine/commands.h"
#include "spine/event_proxy.h"

namespace lumerith {

// Each starts its worker on a detached thread and returns the queue's sending
// end. A thread that cannot be started stops the program.
Sender<BleCommand> start_ble_worker(EventProxy events);
Sender<UartCommand> start_uart_worker(EventProxy events);

// Switches both workers' auto-reconnect on or off (it starts on): with it off,
// a link that ends without the user asking stays down, and one that is
// waiting to come back stops waiting.
void set_auto_reconnect(const Sender<BleCommand>& ble, const Sender<UartCommand>& uart, bool on);

}  // namespace lumerith
