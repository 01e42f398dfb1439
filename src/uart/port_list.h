#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "spine/records.h"
#include "uart/serial_port.h"

namespace lumerith {

// The sorting number of a port: the decimal number at the end of its device
// name ("/dev/ttyUSB12" gives 12), or 9999 when there is none or it does not
// fit 32 bits.
std::uint32_t com_port_number(std::string_view port_name);

// Sorted by (number, name byte by byte), one entry per name; a later entry's
// description replaces an earlier one's.
std::vector<UartPortInfo> ordered_ports(const std::vector<UartPortInfo>& found);

// The ports the page offers, as ordered_ports sorts them with the source's
// port_number. Never fails; no ports gives an empty list.
std::vector<UartPortInfo> enumerate_serial_ports(PortListSource& source);

}  // namespace lumerith
