#pragma once

#include "main/command_queue.h"
#include "main/commands.h"
#include "main/event_proxy.h"

namespace lumerith {

// The BLE worker's thread function with the platform's link and the real
// clock. Returns after Shutdown (or when every sender is gone).
void ble_worker_thread(Receiver<BleCommand> commands, EventProxy events);

}  // namespace lumerith
