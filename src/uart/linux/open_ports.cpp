#include "uart/linux/open_ports.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace lumerith {
namespace {

struct HeldPorts {
  std::mutex mutex;
  std::vector<int> fds;
  bool released = false;
};

// Never destroyed: a detached worker may still close its port while the
// process runs its exit handlers.
HeldPorts& held_ports() {
  static auto* ports = new HeldPorts;
  return *ports;
}

bool is_number(const char* text) {
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return false;
  }
  return true;
}

// Whether one of the process's descriptors (the directory /proc/<pid>/fd
// open as `dir`) other than `skip` leads to the device `rdev`. Descriptors
// that closed meanwhile, or that we may not look at, are passed over.
bool has_device_open(int dir, dev_t rdev, int skip) {
  DIR* entries = ::fdopendir(dir);
  if (!entries) {
    ::close(dir);
    return false;
  }
  bool found = false;
  while (const dirent* e = ::readdir(entries)) {
    if (!is_number(e->d_name) || std::atoi(e->d_name) == skip) continue;
    struct stat st {};
    if (::fstatat(dir, e->d_name, &st, 0) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == rdev) {
      found = true;
      break;
    }
  }
  ::closedir(entries);
  return found;
}

}  // namespace

bool hold_exclusively(int fd) {
  HeldPorts& ports = held_ports();
  std::lock_guard lock(ports.mutex);
  if (!ports.released && ::ioctl(fd, TIOCEXCL) < 0) return false;
  ports.fds.push_back(fd);
  return true;
}

void close_held_port(int fd) {
  HeldPorts& ports = held_ports();
  {
    std::lock_guard lock(ports.mutex);
    std::erase(ports.fds, fd);
  }
  (void)::ioctl(fd, TIOCNXCL);
  (void)::tcflush(fd, TCIOFLUSH);
  (void)::close(fd);
}

void release_held_ports() {
  HeldPorts& ports = held_ports();
  std::lock_guard lock(ports.mutex);
  ports.released = true;
  for (const int fd : ports.fds) {
    (void)::ioctl(fd, TIOCNXCL);
    (void)::flock(fd, LOCK_UN);
  }
}

bool device_open_elsewhere(int fd) {
  struct stat mine {};
  if (::fstat(fd, &mine) != 0 || !S_ISCHR(mine.st_mode)) return true;
  DIR* proc = ::opendir("/proc");
  if (!proc) return true;
  const std::string self = std::to_string(::getpid());
  bool found = false;
  for (const dirent* e; !found && (e = ::readdir(proc)) != nullptr;) {
    if (!is_number(e->d_name)) continue;
    const std::string path = std::string("/proc/") + e->d_name + "/fd";
    // Gone meanwhile, or one we may not look into.
    const int dir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) found = has_device_open(dir, mine.st_rdev, e->d_name == self ? fd : -1);
  }
  ::closedir(proc);
  return found;
}

}  // namespace lumerith
