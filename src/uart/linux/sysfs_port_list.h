#pragma once

#include <filesystem>
#include <vector>

#include "uart/serial_port.h"

namespace lumerith {

// The hardware serial devices that sysfs knows, as /dev paths with a
// description read from the device (USB strings, else the driver's name).
class SysfsPortList final : public PortListSource {
 public:
  explicit SysfsPortList(std::filesystem::path sysfs_root = "/sys")
      : root_(std::move(sysfs_root)) {}
  std::vector<UartPortInfo> present_ports() override;

 private:
  std::filesystem::path root_;
};

}  // namespace lumerith
