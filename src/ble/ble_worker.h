#pragma once

#include "ble/ble_link.h"
#include "spine/clock.h"
#include "spine/command_queue.h"
#include "spine/commands.h"
#include "spine/event_proxy.h"

namespace lumerith {

// The BLE worker's command loop over any link and clock. Returns after
// Shutdown, or once every sender is gone and the queue is empty.
void run_ble_worker(Receiver<BleCommand> commands, EventProxy events, BleLink& link, Clock& clock);

// The BLE worker's thread function with the platform's link and the real
// clock. Returns after Shutdown (or when every sender is gone).
void ble_worker_thread(Receiver<BleCommand> commands, EventProxy events);

}  // namespace lumerith
