/*
 * Sorts ports through a map keyed by number and name, which also merges repeated names. The number
 * comes from the source in enumerate_serial_ports and from com_port_number in ordered_ports; a
 * source that does not override port_number uses com_port_number too.
 */
#include "uart/port_list.h"

#include <map>
#include <string>
#include <utility>

namespace lumerith {

std::uint32_t com_port_number(std::string_view port_name) {
  constexpr std::uint32_t kNoNumber = 9999;
  // Walks back over the trailing digits: for "COM12" it goes from 5 to 3, leaving "12".
  std::size_t begin = port_name.size();
  while (begin > 0 && port_name[begin - 1] >= '0' && port_name[begin - 1] <= '9') --begin;
  if (begin == port_name.size()) return kNoNumber;
  std::uint64_t value = 0;
  for (char c : port_name.substr(begin)) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked at each digit, so the 64-bit value cannot wrap: "4294967296" gives 9999.
    if (value > UINT32_MAX) return kNoNumber;
  }
  return static_cast<std::uint32_t>(value);
}

namespace {

template <class Number>
std::vector<UartPortInfo> sorted_by(const std::vector<UartPortInfo>& found, const Number& number) {
  // With the number first, ttyUSB2 comes before ttyUSB10, which byte order alone would reverse.
  std::map<std::pair<std::uint32_t, std::string>, std::string> by_key;
  for (const auto& port : found) {
    by_key[{number(port.port_name), port.port_name}] = port.description;
  }
  std::vector<UartPortInfo> ports;
  ports.reserve(by_key.size());
  for (auto& [key, description] : by_key) ports.push_back({key.second, std::move(description)});
  return ports;
}

}  // namespace

std::vector<UartPortInfo> ordered_ports(const std::vector<UartPortInfo>& found) {
  return sorted_by(found, com_port_number);
}

std::uint32_t PortListSource::port_number(std::string_view port_name) const {
  return com_port_number(port_name);
}

std::optional<std::string> PortListSource::lasting_name(const std::string&) { return std::nullopt; }

std::optional<std::string> PortListSource::port_behind(const std::string&) { return std::nullopt; }

std::vector<UartPortInfo> enumerate_serial_ports(PortListSource& source) {
  return sorted_by(source.present_ports(),
                   [&](std::string_view name) { return source.port_number(name); });
}

}  // namespace lumerith
