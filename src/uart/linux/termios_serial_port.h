#pragma once

#include <memory>
#include <optional>
#include <string>

#include "uart/linux/kernel_termios.h"
#include "uart/serial_port.h"

namespace lumerith {

class WakeSignal;

// Serial devices through termios, poll and ioctl. A name that is not a path
// ("ttyUSB0") is looked up under /dev/.
class TermiosSerialLayer final : public SerialPortLayer {
 public:
  TermiosSerialLayer();
  Result<std::unique_ptr<SerialPort>, OpenFailure> open(const std::string& name,
                                                        const PortSettings& settings) override;
  ReadWaker read_waker() override;

 private:
  // One for the layer, polled beside whichever port is open.
  std::shared_ptr<WakeSignal> wake_;
};

// Gives up the exclusive mode and the lock of every port a TermiosSerialLayer
// holds open, from any thread.
void release_termios_serial_ports();

std::string device_path_for(const std::string& name);

// The group owning the node at `path` (links followed), or nothing when the
// node or its group cannot be looked up.
std::optional<DeviceGroup> device_group_of(const std::string& path);

// The terminal state that puts `settings` on a port whose state is `current`.
kernel::Termios2 termios_for(kernel::Termios2 current, const PortSettings& settings);

}  // namespace lumerith
