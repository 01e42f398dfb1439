#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "uart/serial_port.h"

namespace lumerith {

// The COM ports of the device manager's COM-port interfaces (their friendly
// names) and of the registry's serial device map. Every failure only drops a
// device or ends that source.
class Win32PortList final : public PortListSource {
 public:
  std::vector<UartPortInfo> present_ports() override;
  std::uint32_t port_number(std::string_view port_name) const override;
};

}  // namespace lumerith
