#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

namespace lumerith::testing {

// How the terminal starts out. Tests leave it as opened, so that they see
// the port change every setting it needs; a benchmark may start it raw.
enum class PtyMode { kAsOpened, kRaw };

// A pseudo-terminal pair: the slave plays the serial port, the master the
// board at its far end. The slave stays open here too, so closing the port
// never hangs up the master side.
class PtyPair {
 public:
  explicit PtyPair(PtyMode mode = PtyMode::kAsOpened) {
    char name[128] = {};
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return;
    // A child started later (the bridge) must not keep the board alive.
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    if (mode == PtyMode::kRaw) {
      termios raw{};
      ::tcgetattr(master_, &raw);
      ::cfmakeraw(&raw);
      ::tcsetattr(master_, TCSANOW, &raw);
    }
    name_ = name;
  }
  ~PtyPair() {
    close_master();
    close_slave();
  }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool ok() const { return !name_.empty(); }
  const std::string& slave_name() const { return name_; }
  int slave() const { return slave_; }

  bool board_writes(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Like board_writes, but gives up when the port has taken nothing for
  // `patience`: a board whose port nobody reads any more.
  bool board_writes_within(std::string_view bytes, std::chrono::milliseconds patience) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      pollfd p{master_, POLLOUT, 0};
      if (::poll(&p, 1, static_cast<int>(patience.count())) != 1 || !(p.revents & POLLOUT)) {
        return false;
      }
      const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // What the board received, once `count` bytes are there or the deadline passed.
  std::string board_reads(std::size_t count,
                          std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (got.size() < count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

  // Whatever the board has been sent so far, without waiting for more.
  std::string board_drains() {
    std::string got;
    char buffer[65536];
    pollfd p{master_, POLLIN, 0};
    while (::poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) {
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

  // True once the port has written something the board has not read yet.
  bool board_has_input() const {
    pollfd p{master_, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
  }

  // Bytes the board sent that the port has not read yet.
  int unread_by_port() const {
    int count = -1;
    ::ioctl(slave_, TIOCINQ, &count);
    return count;
  }

  // The board goes away: the port side sees a hang-up.
  void close_master() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }
  // Leaves the port to its other openers: once the last of them closes it,
  // the board's writes fail instead of blocking.
  void close_slave() {
    if (slave_ >= 0) ::close(slave_);
    slave_ = -1;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string name_;
};

// A port name the test controls, as a udev rule gives a board a stable name:
// <tmpdir>/ttyBOARD, a symbolic link that can be pointed at whichever device
// is the board now, or removed while the board is unplugged.
class PortLink {
 public:
  PortLink() {
    char dir[] = "/tmp/lumerith-port-XXXXXX";
    if (::mkdtemp(dir)) dir_ = dir;
  }
  ~PortLink() {
    remove();
    if (!dir_.empty()) ::rmdir(dir_.c_str());
  }
  PortLink(const PortLink&) = delete;
  PortLink& operator=(const PortLink&) = delete;

  std::string path() const { return dir_ + "/ttyBOARD"; }
  // Re-points the name in one step, as a device that comes back does.
  bool point_at(const std::string& device) {
    const std::string fresh = dir_ + "/ttyBOARD.new";
    ::unlink(fresh.c_str());
    return ::symlink(device.c_str(), fresh.c_str()) == 0 &&
           std::rename(fresh.c_str(), path().c_str()) == 0;
  }
  void remove() {
    if (!dir_.empty()) ::unlink(path().c_str());
  }

 private:
  std::string dir_;
};

// A board streaming `V: n.5 V` lines as fast as the port takes them, each
// line another value, until it is destroyed.
class StreamingBoard {
 public:
  explicit StreamingBoard(PtyPair& pty)
      : thread_([this, &pty] {
          for (std::uint64_t n = 1; !stop_;) {
            // A line cut short by a port that stopped reading is the board's fault too.
            if (pty.board_writes_within("V: " + std::to_string(n) + ".5 V\r\n",
                                        std::chrono::milliseconds(20))) {
              ++n;
            }
          }
        }) {}
  ~StreamingBoard() {
    stop_ = true;
    thread_.join();
  }
  StreamingBoard(const StreamingBoard&) = delete;
  StreamingBoard& operator=(const StreamingBoard&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace lumerith::testing
