#include <utility>

#include "ble/ble_worker.h"
#include "ble/bluez/bluez_link.h"

namespace lumerith {

void ble_worker_thread(Receiver<BleCommand> commands, EventProxy events) {
  const auto link = make_bluez_ble_link(system_clock());
  run_ble_worker(std::move(commands), std::move(events), *link, system_clock());
}

}  // namespace lumerith
