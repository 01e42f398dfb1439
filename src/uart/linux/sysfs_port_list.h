#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "uart/serial_port.h"

namespace lumerith {

inline constexpr const char* kSerialByIdFolder = "/dev/serial/by-id";

// The hardware serial devices that sysfs knows, as /dev paths with a
// description read from the device (USB strings, else the driver's name),
// and the links of the by-id folder to devices that sysfs does not list (a
// pseudo-terminal given a board's name). The by-id links are the ports'
// lasting names: udev names them after the device, not its number.
class SysfsPortList final : public PortListSource {
 public:
  explicit SysfsPortList(std::filesystem::path sysfs_root = "/sys",
                         std::filesystem::path by_id = kSerialByIdFolder)
      : root_(std::move(sysfs_root)), by_id_(std::move(by_id)) {}
  std::vector<UartPortInfo> present_ports() override;
  std::optional<std::string> lasting_name(const std::string& port_name) override;
  std::optional<std::string> port_behind(const std::string& lasting_name) override;

 private:
  std::filesystem::path root_;
  std::filesystem::path by_id_;
};

}  // namespace lumerith
