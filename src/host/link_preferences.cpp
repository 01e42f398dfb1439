#include "host/link_preferences.h"

namespace lumerith {

bool auto_reconnect_of(const nlohmann::json& settings) {
  const auto links = settings.find("links");
  if (links == settings.end() || !links->is_object()) return true;
  const auto on = links->find("auto_reconnect");
  return on == links->end() || !on->is_boolean() || on->get<bool>();
}

void set_auto_reconnect(const Sender<BleCommand>& /*ble*/, const Sender<UartCommand>& /*uart*/,
                        bool /*on*/) {
  // The workers do not reopen a dropped link yet, so there is nothing to send
  // them; their command for it goes here.
}

}  // namespace lumerith
