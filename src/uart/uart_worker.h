#pragma once

#include "main/command_queue.h"
#include "main/commands.h"
#include "main/event_proxy.h"

namespace lumerith {

// The serial worker's thread function with the platform's ports and the real
// clock. Returns after Shutdown (or when every sender is gone).
void uart_worker_thread(Receiver<UartCommand> commands, EventProxy events);

}  // namespace lumerith
