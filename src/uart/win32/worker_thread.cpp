#include "uart/polling_port_watch.h"
#include "uart/uart_worker.h"
#include "uart/win32/win32_port_list.h"
#include "uart/win32/win32_serial_port.h"

namespace lumerith {

void uart_worker_thread(Receiver<UartCommand> commands, EventProxy events) {
  Win32SerialLayer layer;
  Win32PortList port_list;
  // Windows tells windows of devices coming and going, and the worker has
  // none: the watch lists the ports each second instead, with a list of its own.
  Win32PortList watched_list;
  PollingPortWatch watch(watched_list, system_clock());
  run_uart_worker(std::move(commands), std::move(events), layer, port_list, watch, system_clock());
}

// A port is exclusive for as long as its handle is open, and the handle
// closes with the process: nothing to give up beforehand.
void release_open_serial_ports() {}

}  // namespace lumerith
