/*
 * Gives each worker its own command queue and detached thread; the caller keeps only the sending
 * end, and the thread body owns the receiver.
 */
#include "main/workers.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "ble/ble_worker.h"
#include "uart/uart_worker.h"

namespace lumerith {
namespace {

template <class Command, class Body>
Sender<Command> start_worker(EventProxy events, Body body) {
  auto [sender, receiver] = make_queue<Command>();
  try {
    // Receiver and proxy are moved into the thread's own storage, so neither depends on this frame
    // after detaching.
    std::thread(body, std::move(receiver), std::move(events)).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
    std::exit(1);
  }
  return sender;
}

}  // namespace

Sender<BleCommand> start_ble_worker(EventProxy events) {
  return start_worker<BleCommand>(std::move(events), ble_worker_thread);
}

Sender<UartCommand> start_uart_worker(EventProxy events) {
  return start_worker<UartCommand>(std::move(events), uart_worker_thread);
}

}  // namespace lumerith
