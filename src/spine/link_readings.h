#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "spine/app_event.h"

namespace lumerith {

// The readings one event carries, the link they came over and the line
// they came in.
struct LinkReadings {
  std::string_view link;  // "ble", "simulator" or "uart"
  const std::vector<Measurement>* parsed = nullptr;
  const std::string* raw = nullptr;
  EventInstant at{};  // the epoch when the event does not say
};

// Which link each reading came over, for those that keep readings beside
// the page (the sessions, the publisher). It follows from the events which
// BLE link is the demo simulator.
class ReadingLinks {
 public:
  // The event's readings, with none in `parsed` for an event that has none.
  LinkReadings of(const AppEvent& event) const {
    if (const auto* frame = std::get_if<BleFrame>(&event)) {
      return {ble_link(), &frame->parsed, &frame->raw, frame->at};
    }
    if (const auto* rx = std::get_if<UartRx>(&event))
      return {"uart", &rx->parsed, &rx->raw, rx->at};
    return {};
  }
  void follow(const AppEvent& event) {
    if (const auto* connected = std::get_if<BleConnected>(&event)) {
      simulator_ = connected->device.is_sim;
    } else if (std::holds_alternative<BleDisconnected>(event)) {
      simulator_ = false;
    }
  }
  std::string_view ble_link() const { return simulator_ ? "simulator" : "ble"; }

 private:
  bool simulator_ = false;
};

}  // namespace lumerith
