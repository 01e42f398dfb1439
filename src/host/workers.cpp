#include "host/workers.h"

#include "ble/ble_worker.h"
#include "spine/command_bounds.h"
#include "spine/detached_thread.h"
#include "spine/system.h"
#include "uart/uart_worker.h"

namespace lumerith {
namespace {

template <class Command, class Body>
Sender<Command> start_worker(const char* name, EventProxy events, Body body) {
  // Bounded for the page's commands; the ending's and the bridge's own sends
  // always get through.
  auto [sender, receiver] = make_queue<Command>(worker_command_bound<Command>());
  start_detached_thread_or_exit(name,
                                [body, r = std::move(receiver), e = std::move(events)]() mutable {
                                  body(std::move(r), std::move(e));
                                });
  return sender;
}

}  // namespace

Sender<BleCommand> start_ble_worker(EventProxy events) {
  return start_worker<BleCommand>("ble-worker", std::move(events), ble_worker_thread);
}

Sender<UartCommand> start_uart_worker(EventProxy events) {
  return start_worker<UartCommand>("uart-worker", std::move(events), uart_worker_thread);
}

void set_auto_reconnect(const Sender<BleCommand>& ble, const Sender<UartCommand>& uart, bool on) {
  // Sent, never offered: a switch the page's flood of commands pushed out
  // would leave a worker at the old setting.
  ble.send(ble_cmd::SetAutoReconnect{on});
  uart.send(uart_cmd::SetAutoReconnect{on});
}

}  // namespace lumerith
