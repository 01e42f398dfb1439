#include "uart/uart_worker.h"

namespace lumerith {

// Placeholder until the serial link lands: reads the queue and ends on Shutdown.
void uart_worker_thread(Receiver<UartCommand> commands, EventProxy) {
  for (;;) {
    auto command = commands.receive();
    if (!command.ok() || std::holds_alternative<uart_cmd::Shutdown>(command.value())) return;
  }
}

}  // namespace lumerith
