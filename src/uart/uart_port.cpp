/*
 * Ties a UartConfig to the device a SerialPortLayer opens, and words the errors for the page.
 * Opening turns a structured OpenFailure into finished text, while reads, writes and line changes
 * hand their IoError on for io_failure_text and lines_failure_text to phrase. A null device_ means
 * closed, and all three operations check it before touching the device.
 */
#include "uart/uart_port.h"

#include <optional>
#include <string>
#include <utility>

#include "spine/text.h"

namespace lumerith {
namespace {

std::string permission_text(const std::optional<DeviceGroup>& group) {
  // Joining a group helps only if the group may open the port and this
  // process does not have it yet; otherwise something else keeps us out.
  if (group && !group->may_read_write) {
    return "Permission denied (the port's group '" + group->name +
           "' may not read and write it either; ask for access to it)";
  }
  if (group && !group->is_member) {
    return "Permission denied (the port belongs to group '" + group->name +
           "': add your user to it with 'sudo usermod -aG " + group->name +
           " $USER', then log in again)";
  }
  // Reached when no group is known, or when the group may open the port and this process already
  // has it.
  return "Permission denied (your user may not open this port; ask for access to it)";
}

}  // namespace

std::string open_failure_text(const std::string& name, std::uint32_t baud_rate,
                              const OpenFailure& failure) {
  const std::string code = std::to_string(failure.code);
  switch (failure.step) {
    case OpenStep::GetState:
      return "GetCommState failed on " + name + " (Error " + code + ")";
    case OpenStep::SetState:
      return "SetCommState failed on " + name + " (" + std::to_string(baud_rate) + " baud, Error " +
             code + ")";
    case OpenStep::SetTimeouts:
      return "SetCommTimeouts failed on " + name + " (Error " + code + ")";
    // Only this step goes on to the reason below; the later steps have already returned a text
    // naming their call.
    case OpenStep::Open:
      break;
  }
  std::string reason;
  switch (failure.reason) {
    case OpenReason::NotFound:
      reason = "Port not found (Check device connection)";
      break;
    case OpenReason::AccessDenied:
      reason = "Access denied (Port may be in use by another application)";
      break;
    case OpenReason::PermissionDenied:
      reason = permission_text(failure.group);
      break;
    case OpenReason::Other:
      reason = failure.call + " failed";
      break;
  }
  return "Failed to open " + name + ": " + reason + " (Error " + code + ")";
}

Result<UartPort> UartPort::open(const UartConfig& config, SerialPortLayer& layer) {
  const std::string name(trim_white_space(config.port_name));
  if (name.empty()) return Failure{"No COM port specified."};
  auto device = layer.open(name, port_settings_from(config));
  if (!device.ok()) {
    return Failure{open_failure_text(name, config.baud_rate, device.error())};
  }
  // The config is kept as it came, so its port_name may still have the white space that was
  // trimmed for the layer.
  return UartPort(config, std::move(device).value());
}

std::string io_failure_text(const std::string& name, const IoError& error) {
  std::string text = "UART " + std::string(error.call) + " error on " + name;
  // Without a reason the code follows at once, as in "UART ReadFile error on COM3 (Error 5)".
  if (!error.reason.empty()) text += ": " + error.reason;
  return text + " (Error " + std::to_string(error.code) + ")";
}

std::string lines_failure_text(const std::string& name, const IoError& error) {
  // An empty reason falls back to the call: "EscapeCommFunction failed (Error 5)".
  const std::string reason =
      error.reason.empty() ? std::string(error.call) + " failed" : error.reason;
  return "Hardware lines not updated on " + name + ": " + reason + " (Error " +
         std::to_string(error.code) + ")";
}

Status<IoError> UartPort::set_lines(bool dtr, bool rts) {
  // Stored before the device is checked, so the config keeps the requested levels even when the
  // port is closed or the drive fails.
  config_.dtr = dtr;
  config_.rts = rts;
  if (!device_) return {};
  return device_->drive_lines(dtr, rts_level_for(config_.flow_control, rts));
}

Result<std::size_t, IoError> UartPort::read(std::span<std::uint8_t> buffer) {
  // A closed port is a failure with a default IoError, not a read of zero bytes.
  if (!device_) return Failure{IoError{}};
  return device_->read(buffer);
}

Result<std::size_t, IoError> UartPort::write(std::span<const std::uint8_t> bytes) {
  if (!device_) return Failure{IoError{}};
  return device_->write(bytes);
}

}  // namespace lumerith
