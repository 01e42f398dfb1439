#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "support/event_recorder.h"

namespace lumerith::testing {

// A recorder for the BLE events; its waits are generous, since a D-Bus call
// that goes unanswered takes its full time-out.
inline std::shared_ptr<EventRecorder> make_ble_recorder() {
  return std::make_shared<EventRecorder>(RecorderOptions{.patience = std::chrono::seconds(20)});
}

// The devices of the last list posted; none before the first.
inline std::vector<BleDeviceInfo> last_list(const std::vector<AppEvent>& events) {
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    if (const auto* r = std::get_if<BleScanResults>(&*it)) return r->devices;
  }
  return {};
}

// Waits until a list has been posted and the last one satisfies `ready`.
inline bool wait_for_list(EventRecorder& events,
                          const std::function<bool(const std::vector<BleDeviceInfo>&)>& ready) {
  return events.wait_until([&](const std::vector<AppEvent>& all) {
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      if (const auto* r = std::get_if<BleScanResults>(&*it)) return ready(r->devices);
    }
    return false;
  });
}

// The lines of the frames posted.
inline std::vector<std::string> frames(const EventRecorder& events) {
  std::vector<std::string> raws;
  for (const auto& f : events.only<BleFrame>()) raws.push_back(f.raw);
  return raws;
}

}  // namespace lumerith::testing
