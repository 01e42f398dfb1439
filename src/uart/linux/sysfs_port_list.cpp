#include "uart/linux/sysfs_port_list.h"

#include <algorithm>
#include <fstream>
#include <string>
#include <system_error>

#include "spine/text.h"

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

}  // namespace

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
  return ports;
}

}  // namespace lumerith
