/*
 * Keeps a process-wide list of open port descriptors under one mutex, so that release_held_ports
 * can give up their exclusive mode and locks from another thread. Ports opened after a release are
 * listed but not made exclusive.
 */
#include "uart/posix/open_ports.h"

#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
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
    // Taken off the list before the close: the system may reuse the number, and a release would
    // then touch another file.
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

}  // namespace lumerith
