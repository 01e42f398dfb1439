#include "host/ending.h"

#include <cstdio>
#include <system_error>
#include <thread>
#include <utility>

#include "spine/system.h"

namespace lumerith {

void end_program(const Sender<BleCommand>& ble, const Sender<UartCommand>& uart, Clock& clock,
                 EndingSteps& steps) {
  auto workers = std::make_shared<Completion>(3);
  // A worker that is already gone holds nothing any more.
  if (!ble.send(ble_cmd::Shutdown{workers})) workers->done();
  if (!uart.send(uart_cmd::Shutdown{workers})) workers->done();
  steps.close_files(workers);
  steps.wait_for_workers(workers, clock.now() + kShutdownBound);
  steps.release_serial_ports();
  steps.exit(0);
}

void watch_ending_signals(EventProxy events) {
  try {
    std::thread([events = std::move(events)] {
      set_current_thread_name("ending-signals");
      if (wait_for_ending_signal()) (void)events.send(ExitApp{});
    }).detach();
  } catch (const std::system_error& e) {
    // Held signals with no one to take them would never end the program.
    std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
    exit_process(1);
  }
}

}  // namespace lumerith
