#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "spine/records.h"

namespace lumerith::testing {

// The framing the serial benchmarks open their pseudo-terminal with: 8N1, no
// flow control, both control lines up. The strings are built in place rather
// than assigned: g++ 12 at -O3 warns (-Wrestrict) about a string assigned from
// a literal, a copy that cannot overlap.
inline UartConfig raw_8n1(std::string port_name, std::uint32_t baud_rate) {
  return UartConfig{.port_name = std::move(port_name),
                    .baud_rate = baud_rate,
                    .data_bits = 8,
                    .parity = "none",
                    .stop_bits = "1",
                    .flow_control = "none",
                    .dtr = true,
                    .rts = true};
}

}  // namespace lumerith::testing
