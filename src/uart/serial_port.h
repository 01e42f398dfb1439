#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "spine/records.h"
#include "spine/result.h"
#include "uart/port_settings.h"

namespace lumerith {

// A failed system call on an open port, as the platform names it.
struct IoError {
  std::uint32_t code = 0;
  std::string_view call{};  // the platform's name for the call: "read", "ReadFile"
  std::string reason{};     // the system's text for the code; empty where it has none
};

// One open serial device. Each port layer derives its own.
class SerialPort {
 public:
  virtual ~SerialPort() = default;

  // One read of at most buffer.size() bytes, paced by the settings' read
  // timing: 0 bytes means the line stayed silent. A device that is gone
  // (unplugged, hung up) is an error, never a silent read. The layer's read
  // waker cuts it short.
  virtual Result<std::size_t, IoError> read(std::span<std::uint8_t> buffer) = 0;

  // One write of all the bytes, stopping short at the settings' write
  // deadline; returns how many bytes went out.
  virtual Result<std::size_t, IoError> write(std::span<const std::uint8_t> bytes) = 0;

  // Drives DTR, and RTS when given, as far as the device can: for the levels
  // set at open, where a device without modem lines (a pseudo-terminal) is
  // no fault.
  virtual void set_lines(bool dtr, std::optional<bool> rts) = 0;

  // Drives the lines as set_lines does and says why it could not, for a
  // change the user asked for. A port that cannot tell reports success.
  virtual Status<IoError> drive_lines(bool dtr, std::optional<bool> rts) {
    set_lines(dtr, rts);
    return {};
  }
};

// Where opening stopped.
enum class OpenStep {
  Open,         // the device could not be opened (or locked) for exclusive use
  GetState,     // its current settings could not be read
  SetState,     // the new settings were refused
  SetTimeouts,  // the read and write time-outs were refused (Windows)
};

// AccessDenied is a port someone else holds; PermissionDenied is a device
// this user may not open at all.
enum class OpenReason { NotFound, AccessDenied, PermissionDenied, Other };

// The group that owns a device this user may not open, as far as the
// platform could tell.
struct DeviceGroup {
  std::string name;
  bool may_read_write = false;  // the device's mode lets the group open it
  bool is_member = false;       // this process already runs with the group
};

struct OpenFailure {
  OpenStep step = OpenStep::Open;
  OpenReason reason = OpenReason::Other;
  std::uint32_t code = 0;
  std::string call;  // the platform's name for the failing call, for OpenReason::Other
  std::optional<DeviceGroup> group{};  // for OpenReason::PermissionDenied, when known
};

// Callable from any thread: the read in progress on a port of the layer, or
// else the next one, returns at once with what it has. Wakes that come before
// a read are one wake. A copy stays valid whatever becomes of the layer.
using ReadWaker = std::function<void()>;

// The platform's serial devices.
class SerialPortLayer {
 public:
  virtual ~SerialPortLayer() = default;
  // `name` is already trimmed and not empty. On failure nothing stays open.
  virtual Result<std::unique_ptr<SerialPort>, OpenFailure> open(const std::string& name,
                                                                const PortSettings& settings) = 0;
  // The same waker for every port; empty for a layer that cannot cut a read
  // short (a command then waits for the read in progress).
  virtual ReadWaker read_waker() = 0;
};

// The serial devices present, in any order, possibly with repeats.
class PortListSource {
 public:
  virtual ~PortListSource() = default;
  virtual std::vector<UartPortInfo> present_ports() = 0;
  // The number the platform's port names sort by.
  virtual std::uint32_t port_number(std::string_view port_name) const;
  // A name that keeps leading to the device behind `port_name` when it comes
  // back under another number (a USB adapter plugged in again as ttyUSB1);
  // nothing when there is none, or `port_name` is such a name already.
  virtual std::optional<std::string> lasting_name(const std::string& port_name);
  // The port a lasting name leads to now; nothing while it leads nowhere.
  virtual std::optional<std::string> port_behind(const std::string& lasting_name);
};

// Tells of serial devices coming and going.
class PortWatch {
 public:
  virtual ~PortWatch() = default;
  // Called once. From then on `changed` is called, on a thread of the
  // watch's own, whenever the ports present may have changed; a burst of
  // changes may be told of once or several times.
  virtual void start(std::function<void()> changed) = 0;
};

// A watch that never tells of anything, for a platform without one.
class NoPortWatch final : public PortWatch {
 public:
  void start(std::function<void()>) override {}
};

}  // namespace lumerith
