/*
 * Runs the common worker loop on Linux over the link that only reports Bluetooth LE as
 * unavailable.
 */
#include <utility>

#include "ble/ble_link_unavailable_linux.h"
#include "ble/ble_worker.h"

namespace lumerith {

void ble_worker_thread(Receiver<BleCommand> commands, EventProxy events) {
  const auto link = make_unavailable_ble_link();
  run_ble_worker(std::move(commands), std::move(events), *link, system_clock());
}

}  // namespace lumerith
