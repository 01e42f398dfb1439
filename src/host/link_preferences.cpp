#include "host/link_preferences.h"

namespace lumerith {

bool auto_reconnect_of(const nlohmann::json& settings) {
  const auto links = settings.find("links");
  if (links == settings.end() || !links->is_object()) return true;
  const auto on = links->find("auto_reconnect");
  return on == links->end() || !on->is_boolean() || on->get<bool>();
}

void set_auto_reconnect(const Sender<BleCommand>& ble, const Sender<UartCommand>& uart, bool on) {
  // Sent, never offered: a switch the page's flood of commands pushed out
  // would leave a worker at the old setting.
  ble.send(ble_cmd::SetAutoReconnect{on});
  uart.send(uart_cmd::SetAutoReconnect{on});
}

}  // namespace lumerith
