#pragma once

#include "spine/clock.h"
#include "spine/command_queue.h"
#include "spine/commands.h"
#include "spine/event_proxy.h"
#include "uart/serial_port.h"

namespace lumerith {

// The serial worker's loop over any port layer, port list, port watch and
// clock. Returns after Shutdown, or once every sender is gone and the queue
// is empty.
void run_uart_worker(Receiver<UartCommand> commands, EventProxy events, SerialPortLayer& layer,
                     PortListSource& port_list, PortWatch& watch, Clock& clock);
// The same without notices of ports coming and going.
void run_uart_worker(Receiver<UartCommand> commands, EventProxy events, SerialPortLayer& layer,
                     PortListSource& port_list, Clock& clock);

// The serial worker's thread function with the platform's ports and the real
// clock. Returns after Shutdown (or when every sender is gone).
void uart_worker_thread(Receiver<UartCommand> commands, EventProxy events);

// Gives up, from any thread, the exclusive use of every port the platform
// holds open, for an ending whose serial worker did not close its port in
// time (stuck in a write to a device that takes nothing). The process is
// about to end; the ports' descriptors close with it, and a port opened
// after this is not made exclusive.
void release_open_serial_ports();

}  // namespace lumerith
