#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "uart/linux/sysfs_port_list.h"
#include "uart/serial_port.h"

namespace lumerith {

// Tells of serial devices coming and going: udev's monitor for the tty
// devices the kernel adds and removes (a USB adapter plugged in), and
// inotify on the by-id folder for links made or removed there, which udev
// does not announce for devices it does not manage (a pseudo-terminal given
// a board's name). Its thread waits in poll and costs nothing while nothing
// changes.
class UdevPortWatch final : public PortWatch {
 public:
  explicit UdevPortWatch(std::filesystem::path by_id = kSerialByIdFolder);
  ~UdevPortWatch() override;
  UdevPortWatch(const UdevPortWatch&) = delete;
  UdevPortWatch& operator=(const UdevPortWatch&) = delete;

  void start(std::function<void()> changed) override;

 private:
  struct Sources;
  void add_folder_watch();
  void watch(const std::function<void()>& changed);

  std::filesystem::path by_id_;
  std::unique_ptr<Sources> sources_;
  std::thread thread_;
};

}  // namespace lumerith
