#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "spine/records.h"

namespace lumerith::testing {

// The framing the serial benchmarks open their pseudo-terminal with: 8N1, no
// flow control, both control lines up.
inline UartConfig raw_8n1(std::string port_name, std::uint32_t baud_rate) {
  UartConfig config;
  config.port_name = std::move(port_name);
  config.baud_rate = baud_rate;
  config.data_bits = 8;
  config.parity = "none";
  config.stop_bits = "1";
  config.flow_control = "none";
  config.dtr = config.rts = true;
  return config;
}

}  // namespace lumerith::testing
