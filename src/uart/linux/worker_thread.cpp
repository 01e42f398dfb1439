/*
 * Runs the UART worker with the Linux layer, port list and watch, kept on the stack; the watch is
 * destroyed first, which joins its thread.
 */
#include "uart/linux/sysfs_port_list.h"
#include "uart/linux/termios_serial_port.h"
#include "uart/linux/udev_port_watch.h"
#include "uart/uart_worker.h"

namespace lumerith {

void uart_worker_thread(Receiver<UartCommand> commands, EventProxy events) {
  TermiosSerialLayer layer;
  SysfsPortList port_list;
  UdevPortWatch watch;
  run_uart_worker(std::move(commands), std::move(events), layer, port_list, watch, system_clock());
}

void release_open_serial_ports() { release_termios_serial_ports(); }

}  // namespace lumerith
