#include "ble/ble_worker.h"

namespace lumerith {

// Placeholder until the BLE link lands: reads the queue and ends on Shutdown.
void ble_worker_thread(Receiver<BleCommand> commands, EventProxy) {
  for (;;) {
    auto command = commands.receive();
    if (!command.ok() || std::holds_alternative<ble_cmd::Shutdown>(command.value())) return;
  }
}

}  // namespace lumerith
