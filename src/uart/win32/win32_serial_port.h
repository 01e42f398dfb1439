#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "uart/serial_port.h"

namespace lumerith {

// The device state a port's settings ask for, over the state the driver
// reported: framing, flow control and control lines, with every flag not
// named here cleared.
DCB comm_state_for(const PortSettings& settings, DCB current);

// The read and write time-outs of the settings, in milliseconds.
COMMTIMEOUTS comm_timeouts_for(const PortSettings& settings);

// Ports as synchronous Win32 communications handles. Reads wait in ReadFile
// for the time-outs set at open (537 ms on a silent line), so a command
// queued meanwhile waits for the read in progress: there is no waker.
class Win32SerialLayer final : public SerialPortLayer {
 public:
  Result<std::unique_ptr<SerialPort>, OpenFailure> open(const std::string& name,
                                                        const PortSettings& settings) override;
  ReadWaker read_waker() override { return {}; }
};

}  // namespace lumerith
