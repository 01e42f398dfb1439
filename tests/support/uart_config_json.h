#pragma once

// The `uart_config` a page sends to open a port at 115200 baud 8N1, without
// flow control, both control lines up.
#include <nlohmann/json.hpp>
#include <string>

namespace lumerith::testing {

inline nlohmann::json uart_config_json(const std::string& port_name, bool parse_telemetry = true) {
  return {{"port_name", port_name},
          {"baud_rate", 115200},
          {"data_bits", 8},
          {"parity", "none"},
          {"stop_bits", "1"},
          {"flow_control", "none"},
          {"dtr", true},
          {"rts", true},
          {"parse_telemetry", parse_telemetry}};
}

}  // namespace lumerith::testing
