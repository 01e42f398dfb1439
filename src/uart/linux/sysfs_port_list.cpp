#include "uart/linux/sysfs_port_list.h"

#include <algorithm>
#include <fstream>
#include <string>
#include <system_error>

#include "spine/text.h"
#include "uart/linux/termios_serial_port.h"

namespace lumerith {
namespace {

namespace fs = std::filesystem;

// Device trees are shallow; the bound only guards against a strange tree.
constexpr int kMaxDepth = 32;
constexpr std::streamsize kMaxAttribute = 4096;

// A sysfs attribute as trimmed, valid UTF-8 text; empty when unreadable.
std::string read_attribute(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return {};
  std::ifstream in(file, std::ios::binary);
  std::string text(static_cast<std::size_t>(kMaxAttribute), '\0');
  in.read(text.data(), kMaxAttribute);
  text.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return std::string(trim_white_space(decode_utf8_lossy(text)));
}

std::string link_name(const fs::path& link) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(link, ec);
  return ec ? std::string() : target.filename().string();
}

std::string describe(const fs::path& device, const fs::path& devices_root) {
  std::string driver;
  fs::path dir = device;
  for (int depth = 0; depth < kMaxDepth && dir != devices_root && dir.has_relative_path();
       ++depth, dir = dir.parent_path()) {
    std::error_code ec;
    if (fs::exists(dir / "idVendor", ec)) {
      const std::string product = read_attribute(dir / "product");
      const std::string maker = read_attribute(dir / "manufacturer");
      if (!product.empty() && !maker.empty()) return product + " (" + maker + ")";
      if (!product.empty() || !maker.empty()) return product + maker;
    }
    // The generic serial-core layers say nothing about the device itself.
    if (driver.empty() && link_name(dir / "subsystem") != "serial-base") {
      driver = decode_utf8_lossy(link_name(dir / "driver"));
    }
  }
  return driver.empty() ? "Serial port" : driver;
}

// The device node a name leads to now, links followed; nothing when it leads
// nowhere or to something that is not a character device.
std::optional<fs::path> device_behind(const fs::path& name) {
  std::error_code ec;
  fs::path device = fs::canonical(name, ec);
  if (ec || !fs::is_character_file(device, ec)) return std::nullopt;
  return device;
}

// Each link of the by-id folder with the device it leads to now.
template <class Visit>
void for_each_link(const fs::path& folder, const Visit& visit) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code link_ec;
    if (!it->is_symlink(link_ec)) continue;
    if (auto device = device_behind(it->path())) {
      if (visit(it->path(), *device)) return;
    }
  }
}

}  // namespace

std::optional<std::string> SysfsPortList::lasting_name(const std::string& port_name) {
  if (port_name.empty()) return std::nullopt;
  const fs::path port = device_path_for(port_name);
  if (port.parent_path() == by_id_) return std::nullopt;
  const auto device = device_behind(port);
  if (!device) return std::nullopt;
  std::optional<std::string> found;
  for_each_link(by_id_, [&](const fs::path& link, const fs::path& behind) {
    if (behind == *device) found = link.string();
    return found.has_value();
  });
  return found;
}

std::optional<std::string> SysfsPortList::port_behind(const std::string& lasting_name) {
  auto device = device_behind(lasting_name);
  if (!device) return std::nullopt;
  return device->string();
}

std::vector<UartPortInfo> SysfsPortList::present_ports() {
  std::vector<UartPortInfo> ports;
  std::error_code ec;
  const fs::path devices_root = fs::weakly_canonical(root_ / "devices", ec);
  fs::directory_iterator it(root_ / "class" / "tty", ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path entry = it->path();
    std::error_code entry_ec;
    // Virtual terminals, the console and pseudo-terminals have no device behind them.
    const fs::path device = fs::canonical(entry / "device", entry_ec);
    if (entry_ec) continue;
    // A serial-core slot with no UART detected behind it reports type 0.
    if (read_attribute(entry / "type") == "0") continue;
    std::string name = decode_utf8_lossy(entry.filename().string());
    std::replace(name.begin(), name.end(), '!', '/');  // sysfs spells '/' in names as '!'
    ports.push_back({"/dev/" + name, describe(device, devices_root)});
  }
  const std::size_t hardware = ports.size();
  for_each_link(by_id_, [&](const fs::path& link, const fs::path& device) {
    const auto listed =
        std::find_if(ports.begin(), ports.begin() + static_cast<std::ptrdiff_t>(hardware),
                     [&](const UartPortInfo& p) { return p.port_name == device; });
    if (listed == ports.begin() + static_cast<std::ptrdiff_t>(hardware)) {
      ports.push_back(
          {decode_utf8_lossy(link.string()), "Link to " + decode_utf8_lossy(device.string())});
    }
    return false;
  });
  return ports;
}

}  // namespace lumerith
