#pragma once

#include <memory>
#include <string>

#include "uart/serial_port.h"

namespace lumerith {

// Serial devices through termios, poll and ioctl. A name that is not a path
// ("ttyUSB0") is looked up under /dev/.
class PosixSerialLayer final : public SerialPortLayer {
 public:
  Result<std::unique_ptr<SerialPort>, OpenFailure> open(const std::string& name,
                                                        const PortSettings& settings) override;
};

std::string device_path_for(const std::string& name);

}  // namespace lumerith
