/*
 * Merges two lists of Windows ports into one, keyed by port name and its number. Friendly names go
 * in first, each giving up the port in its parentheses; serial map values then fill in only the
 * ports still absent. Both paths build the same key, which is how duplicates meet.
 */
#include "uart/com_port_list.h"

#include <map>
#include <utility>

#include "spine/text.h"

namespace lumerith {
namespace {

using Key = std::pair<std::uint32_t, std::string>;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view without_leading(std::string_view text, std::string_view prefix) {
  while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return text;
}

}  // namespace

std::uint32_t com_name_number(std::string_view port_name) {
  constexpr std::uint32_t kNoNumber = 9999;
  // Upper case is stripped first, so "COMcom5" gives 5 but "comCOM5" leaves "COM5" and gives 9999.
  std::string_view rest = without_leading(without_leading(port_name, "COM"), "com");
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return kNoNumber;
  std::uint64_t value = 0;
  for (const char c : rest) {
    if (!is_digit(c)) return kNoNumber;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the next multiplication starts from at most UINT32_MAX and
    // cannot overflow 64 bits.
    if (value > UINT32_MAX) return kNoNumber;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<std::string> port_in_friendly_name(std::string_view friendly_name) {
  const std::size_t open = friendly_name.rfind("(COM");
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t close = friendly_name.find(')', open);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view port = trim_white_space(friendly_name.substr(open + 1, close - open - 1));
  // Three characters are a bare "COM" with no digit.
  if (port.size() < 4) return std::nullopt;
  for (const char c : port.substr(3)) {
    if (!is_digit(c)) return std::nullopt;
  }
  return std::string(port);
}

std::vector<UartPortInfo> merge_com_ports(const std::vector<std::string>& friendly_names,
                                          const std::vector<SerialCommValue>& serial_map) {
  // The number leads the key, so COM2 precedes COM10; the name keeps apart ports that share 9999.
  std::map<Key, std::string> ports;
  for (const std::string& friendly : friendly_names) {
    if (auto port = port_in_friendly_name(friendly)) {
      ports[{com_name_number(*port), *port}] = friendly;
    }
  }
  for (const SerialCommValue& value : serial_map) {
    const std::string port(trim_white_space(value.port));
    if (port.empty()) continue;
    const std::size_t slash = value.device.rfind('\\');
    const std::string leaf =
        slash == std::string::npos ? value.device : value.device.substr(slash + 1);
    // try_emplace leaves a description already stored under this key untouched.
    ports.try_emplace({com_name_number(port), port}, leaf + " (" + port + ")");
  }
  std::vector<UartPortInfo> merged;
  merged.reserve(ports.size());
  for (auto& [key, description] : ports) merged.push_back({key.second, std::move(description)});
  return merged;
}

}  // namespace lumerith
