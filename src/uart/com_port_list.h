#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "spine/records.h"

namespace lumerith {

// The rules of the Windows port list, apart from the system calls that
// gather its two sources (uart/win32).

// The sorting number of a Windows port name: what follows the leading "COM"s
// (then "com"s), read as an optional "+" and decimal digits, or 9999 when
// that is not all there is or it does not fit 32 bits ('COM12' gives 12,
// 'CNCA0' 9999).
std::uint32_t com_name_number(std::string_view port_name);

// The port a device's friendly name ends with: what is between the last
// "(COM" and the ")" after it, trimmed, when it is "COM" and digits
// ('USB Serial Device (COM5)' gives 'COM5'; 'Modem (COM)' nothing).
std::optional<std::string> port_in_friendly_name(std::string_view friendly_name);

// One value of the registry's serial device map, decoded.
struct SerialCommValue {
  std::string device;  // the value name, such as '\Device\Serial0'
  std::string port;    // its data, such as 'COM1'
};

// The ports of both sources, one entry per port: a device's friendly name
// describes its port (a later device's replaces an earlier one's); a port
// found only in the serial map is described by its device's last name part
// and the port in parentheses ('Serial0 (COM1)'). Unordered: sort with
// com_name_number.
std::vector<UartPortInfo> merge_com_ports(const std::vector<std::string>& friendly_names,
                                          const std::vector<SerialCommValue>& serial_map);

}  // namespace lumerith
