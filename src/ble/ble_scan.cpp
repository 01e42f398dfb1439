#include "ble/ble_scan.h"

#include <string>
#include <variant>
#include <vector>

namespace lumerith {

std::optional<BleCommand> run_scan(ScanBackend& backend, Clock& clock,
                                   Receiver<BleCommand>& commands, const EventProxy& events,
                                   bool filter_tarvoni, const ScanTimes& times) {
  // Scans asked for while this one ran are answered by its end: the page shows
  // a scan running and waits for its ble_scan_finished, and a slow failure
  // (BlueZ not answering) must not be repeated once for each of them.
  const auto finish = [&] {
    (void)commands.discard_front_while(
        [](const BleCommand& c) { return std::holds_alternative<ble_cmd::StartScan>(c); });
    (void)events.send(BleScanFinished{});
  };
  const auto fail = [&](std::string text) {
    (void)events.send(BleError{std::move(text)});
    finish();
    return std::nullopt;
  };

  (void)events.send(BleScanStarted{});
  auto table = std::make_shared<DeviceTable>();

  auto created = backend.create_watcher();
  if (!created.ok()) {
    return fail("Failed to initialize BLE Advertisement Watcher: " + created.error());
  }
  AdvertisementWatcher& watcher = *created.value();
  (void)watcher.set_active_scanning();
  if (auto registered = watcher.register_handler(table); !registered.ok()) {
    return fail("BLE watcher handler error: " + registered.error());
  }
  if (auto started = watcher.start(); !started.ok()) {
    (void)watcher.unregister_handler();
    return fail("BLE scan failed to start (Check if Bluetooth is ON): " + started.error());
  }

  std::optional<BleCommand> kept;
  bool stopped_early = false;  // by a command, or by the queue closing
  // A drain asks for the scan's answer too, so the scan runs on and the drain
  // is reported once its results are out.
  std::vector<std::shared_ptr<Completion>> drains;
  const auto start = clock.now();
  auto last_list = start;
  const auto whole_seconds = [&] {
    return std::chrono::duration_cast<std::chrono::seconds>(clock.now() - start);
  };
  while (whole_seconds() < times.whole_seconds) {
    auto command = commands.receive_for(times.command_wait, clock);
    if (!command.ok() && command.error() == RecvError::Closed) {
      kept = ble_cmd::Shutdown{};
      stopped_early = true;
      break;
    }
    // Listed on time whatever arrives, or a stream of commands would hold the list back.
    if (clock.now() - last_list >= times.list_period) {
      last_list = clock.now();
      (void)events.send(BleScanResults{table->build_device_list(filter_tarvoni)});
    }
    if (!command.ok()) continue;
    if (std::holds_alternative<ble_cmd::StartScan>(command.value())) continue;
    if (auto* drain = std::get_if<ble_cmd::Drain>(&command.value())) {
      drains.push_back(std::move(drain->done));
      continue;
    }
    if (!std::holds_alternative<ble_cmd::StopScan>(command.value())) {
      kept = std::move(command).value();
    }
    stopped_early = true;
    break;
  }

  (void)watcher.stop();
  (void)watcher.unregister_handler();
  resolve_unnamed_devices(*table, backend.name_lookup(), clock, times.name_lookup_budget);
  (void)events.send(BleScanResults{table->build_device_list(filter_tarvoni)});
  // After a command that ended the scan early, what follows it was asked for
  // after that command, so it is left in the queue.
  if (stopped_early) {
    (void)events.send(BleScanFinished{});
  } else {
    finish();
  }
  for (const auto& drain : drains) report_done(drain);
  return kept;
}

}  // namespace lumerith
