/*
 * One thread waits in poll on a stop eventfd, a udev monitor and an inotify queue, and calls back
 * after a round in which either of the last two brought news. The start call opens them and tries
 * the first folder watch before the thread exists; from then on the thread alone uses the monitor
 * and inotify. The destructor writes to the eventfd and joins, and only then are the sources
 * closed.
 */
#include "uart/linux/udev_port_watch.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "spine/system.h"

namespace lumerith {
namespace {

constexpr std::uint32_t kLinkChanges =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

}  // namespace

struct UdevPortWatch::Sources {
  udev* context = nullptr;
  udev_monitor* monitor = nullptr;
  int inotify = -1;
  // At -1 no watch stands, and add_folder_watch tries again.
  int folder_watch = -1;
  int stop = -1;

  ~Sources() {
    if (monitor) udev_monitor_unref(monitor);
    if (context) udev_unref(context);
    if (inotify >= 0) ::close(inotify);
    if (stop >= 0) ::close(stop);
  }
};

UdevPortWatch::UdevPortWatch(std::filesystem::path by_id)
    : by_id_(std::move(by_id)), sources_(std::make_unique<Sources>()) {}

UdevPortWatch::~UdevPortWatch() {
  if (thread_.joinable()) {
    // An eventfd takes 8-byte integers. The count is never read back, so a stop written while the
    // callback runs still ends the next poll.
    const std::uint64_t one = 1;
    (void)!::write(sources_->stop, &one, sizeof one);
    thread_.join();
  }
}

void UdevPortWatch::start(std::function<void()> changed) {
  Sources& s = *sources_;
  s.stop = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // A thread without a stop descriptor could not be told to end, so none is started.
  if (s.stop < 0) return;
  // Without udev (a container without its netlink socket) the folder is still watched.
  s.context = udev_new();
  if (s.context) s.monitor = udev_monitor_new_from_netlink(s.context, "udev");
  if (s.monitor &&
      (udev_monitor_filter_add_match_subsystem_devtype(s.monitor, "tty", nullptr) < 0 ||
       udev_monitor_enable_receiving(s.monitor) < 0)) {
    udev_monitor_unref(s.monitor);
    s.monitor = nullptr;
  }
  s.inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // Watched before this returns, so that no link made after it goes unseen.
  add_folder_watch();
  thread_ = std::thread([this, changed = std::move(changed)] {
    set_current_thread_name("port-watch");
    watch(changed);
  });
}

void UdevPortWatch::add_folder_watch() {
  Sources& s = *sources_;
  if (s.inotify >= 0 && s.folder_watch < 0) {
    s.folder_watch = ::inotify_add_watch(s.inotify, by_id_.c_str(), kLinkChanges);
  }
}

void UdevPortWatch::watch(const std::function<void()>& changed) {
  Sources& s = *sources_;
  for (;;) {
    // The folder may come later (udev makes it with the first USB adapter)
    // and go with the last one: it is watched again after every change.
    add_folder_watch();
    // poll skips a negative descriptor and leaves its revents 0, so a missing source keeps its
    // slot and the indexes below hold.
    std::array<pollfd, 3> fds{{
        {s.stop, POLLIN, 0},
        {s.monitor ? udev_monitor_get_fd(s.monitor) : -1, POLLIN, 0},
        {s.inotify, POLLIN, 0},
    }};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) return;
    bool news = false;
    if (fds[1].revents & POLLIN) {
      // Drained to the end, so a burst of devices becomes one call.
      while (udev_device* device = udev_monitor_receive_device(s.monitor)) {
        udev_device_unref(device);
        news = true;
      }
    }
    if (fds[2].revents & POLLIN) {
      alignas(inotify_event) std::array<char, 4096> buffer;
      ssize_t n;
      while ((n = ::read(s.inotify, buffer.data(), buffer.size())) > 0) {
        for (ssize_t at = 0; at < n;) {
          const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
          // After these the watch no longer stands for the path; -1 has the next round add it
          // again.
          if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) s.folder_watch = -1;
          // Events vary in length: a 16-byte header with a len of 32 moves on by 48.
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
      }
      news = true;
    }
    // A source that fails is given up; the other goes on.
    constexpr short kBroken = POLLERR | POLLHUP | POLLNVAL;
    // Left in place, a broken source would make each poll return at once.
    if (s.monitor && (fds[1].revents & kBroken)) {
      udev_monitor_unref(std::exchange(s.monitor, nullptr));
    }
    if (s.inotify >= 0 && (fds[2].revents & kBroken)) {
      ::close(std::exchange(s.inotify, -1));
    }
    if (news) changed();
  }
}

}  // namespace lumerith
