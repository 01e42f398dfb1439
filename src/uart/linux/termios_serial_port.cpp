#include "uart/linux/termios_serial_port.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "uart/linux/kernel_termios.h"
#include "uart/linux/open_ports.h"

namespace lumerith {

// An eventfd that the read waker raises from any thread; the read that sees
// it raised takes it down, so wakes before one read count as one.
class WakeSignal {
 public:
  WakeSignal() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~WakeSignal() {
    if (fd_ >= 0) ::close(fd_);
  }
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  // -1 without one (no descriptors left): reads then run their full time.
  int fd() const { return fd_; }
  void raise() const {
    const std::uint64_t one = 1;
    if (fd_ >= 0) (void)!::write(fd_, &one, sizeof one);
  }
  bool take() const {
    std::uint64_t count = 0;
    return fd_ >= 0 && ::read(fd_, &count, sizeof count) == sizeof count;
  }

 private:
  const int fd_;
};

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The driver wakes a blocked writer once this much room is free again, so a
// write that has moved nothing for as long as these bytes may take has
// stalled (a device holding XOFF or CTS), however long the whole write may last.
constexpr long kWakeUpBytes = 256;
// A pseudo-terminal whose reader stopped keeps reporting room it does not
// have; the write then looks again after this pause instead of spinning.
constexpr Clock::duration kFullRetry = 5ms;

std::uint32_t last_error() { return static_cast<std::uint32_t>(errno); }

// strerror_r is the GNU one (returning the text) or the POSIX one (filling
// the buffer), by the C library; strerror itself may share its buffer
// between threads.
[[maybe_unused]] std::string text_of(const char* text, const char*) { return text; }
[[maybe_unused]] std::string text_of(int result, const char* buffer) {
  return result == 0 ? buffer : "Unknown error";
}

std::string system_text(std::uint32_t code) {
  char buffer[256] = {};
  return text_of(::strerror_r(static_cast<int>(code), buffer, sizeof buffer), buffer);
}

// A failure of `call` with the system's text for its code.
template <class T>
Result<T, IoError> described(Result<T, IoError> result, std::string_view call) {
  if (result.ok()) return result;
  IoError error = std::move(result).error();
  error.call = call;
  error.reason = system_text(error.code);
  return Failure{std::move(error)};
}

OpenReason reason_for(std::uint32_t code) {
  switch (code) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return OpenReason::NotFound;
    case EACCES:
    case EPERM:
      return OpenReason::PermissionDenied;
    case EBUSY:
    case EWOULDBLOCK:
      return OpenReason::AccessDenied;
    default:
      return OpenReason::Other;
  }
}

std::uint32_t size_flag(std::uint8_t data_bits) {
  switch (data_bits) {
    case 5:
      return CS5;
    case 6:
      return CS6;
    case 7:
      return CS7;
    default:
      return CS8;
  }
}

std::uint32_t parity_flags(Parity parity) {
  switch (parity) {
    case Parity::Odd:
      return PARENB | PARODD;
    case Parity::Even:
      return PARENB;
    case Parity::Mark:
      return PARENB | CMSPAR | PARODD;
    case Parity::Space:
      return PARENB | CMSPAR;
    case Parity::None:
      break;
  }
  return 0;
}

std::optional<IoError> drive_line(int fd, int line, bool high) {
  if (::ioctl(fd, high ? TIOCMBIS : TIOCMBIC, &line) == 0) return std::nullopt;
  const std::uint32_t code = last_error();
  // A pseudo-terminal or a plain file answers "Inappropriate ioctl for device".
  return IoError{code, high ? "ioctl(TIOCMBIS)" : "ioctl(TIOCMBIC)",
                 code == ENOTTY ? "this port has no modem control lines" : system_text(code)};
}

timespec to_timespec(Clock::duration d) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

struct Readiness {
  short revents = 0;   // the port's; 0 on time-out
  bool woken = false;  // the wake signal was raised (and is taken down)
};

// Waits for `events` on `fd`, or for `wake` when there is one, until `deadline`;
// looks at least once, so a deadline already past asks what is ready now.
// A negative `fd` waits for the wake signal or the deadline alone.
Result<Readiness, IoError> wait_for(int fd, short events, Clock::time_point deadline,
                                    const WakeSignal* wake = nullptr) {
  for (;;) {
    const auto remaining = std::max(deadline - Clock::now(), Clock::duration::zero());
    // A negative descriptor is left out by poll.
    pollfd p[2] = {{fd, events, 0}, {wake ? wake->fd() : -1, POLLIN, 0}};
    const timespec timeout = to_timespec(remaining);
    const int r = ::ppoll(p, 2, &timeout, nullptr);
    if (r > 0) {
      const Readiness ready{p[0].revents, (p[1].revents & POLLIN) != 0 && wake->take()};
      if (ready.revents != 0 || ready.woken) return ready;
      // A signal that polls ready yet holds nothing is not listened to again.
      wake = nullptr;
      continue;
    }
    if (r == 0) return Readiness{};
    if (errno != EINTR) return Failure{IoError{last_error()}};
  }
}

// How long one character takes on the wire with these settings: start bit,
// data bits, parity bit, stop bits (1.5 is sent as two, see termios_for).
Clock::duration character_time(const PortSettings& s) {
  const long bits =
      1 + s.data_bits + (s.parity == Parity::None ? 0 : 1) + (s.stop_bits == StopBits::One ? 1 : 2);
  const auto baud = std::max<std::uint32_t>(s.baud_rate, 1);
  return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(
      static_cast<long long>(bits) * 1'000'000'000LL / static_cast<long long>(baud)));
}

class PosixSerialPort final : public SerialPort {
 public:
  PosixSerialPort(int fd, const PortSettings& settings, std::shared_ptr<WakeSignal> wake)
      : fd_(fd),
        read_timing_(settings.read_timing),
        character_time_(character_time(settings)),
        write_timing_(settings.write_timing),
        wake_(std::move(wake)) {}
  PosixSerialPort(const PosixSerialPort&) = delete;
  PosixSerialPort& operator=(const PosixSerialPort&) = delete;

  ~PosixSerialPort() override { close_held_port(fd_); }

  Result<std::size_t, IoError> read(std::span<std::uint8_t> buffer) override {
    return described(read_bytes(buffer), "read");
  }

  Result<std::size_t, IoError> write(std::span<const std::uint8_t> bytes) override {
    return described(write_bytes(bytes), "write");
  }

  void set_lines(bool dtr, std::optional<bool> rts) override { (void)drive_lines(dtr, rts); }

  Status<IoError> drive_lines(bool dtr, std::optional<bool> rts) override {
    // RTS is driven even when DTR failed; the first failure is the one told.
    auto failed = drive_line(fd_, TIOCM_DTR, dtr);
    if (rts) {
      auto rts_failed = drive_line(fd_, TIOCM_RTS, *rts);
      if (!failed) failed = std::move(rts_failed);
    }
    return failed ? Status<IoError>::failure(std::move(*failed)) : Status<IoError>{};
  }

 private:
  Result<std::size_t, IoError> read_bytes(std::span<std::uint8_t> buffer) {
    if (pending_error_) return Failure{*std::exchange(pending_error_, std::nullopt)};
    const auto total = read_timing_.total_per_byte * static_cast<long>(buffer.size()) +
                       read_timing_.total_constant;
    const auto give_up = Clock::now() + total;
    Clock::time_point last_byte{};
    std::size_t count = 0;
    bool woken = false;
    bool settle = false;
    // Under a stream bytes are there when a read starts (they came while the
    // last one was handled) and after a settle: the read takes them without
    // asking poll first. Nothing there, or a hang-up, goes on to poll.
    bool read_first = true;
    // Counts bytes read; true when the read ends with them (it was woken),
    // else it settles for the rest.
    const auto received = [&](ssize_t n) {
      count += static_cast<std::size_t>(n);
      last_byte = Clock::now();
      settle = !woken;
      return woken;
    };
    while (count < buffer.size()) {
      const auto deadline =
          count == 0 ? give_up : std::min(give_up, last_byte + read_timing_.interval);
      if (settle) {
        // Bytes came and the buffer has room: the bytes that would fill it
        // take this long on the wire, so the read sleeps that long (never
        // past its interval) instead of waking for each write the board
        // makes, as a driver completes a pending read. The waker cuts it short.
        const auto rest = character_time_ * static_cast<long>(buffer.size() - count);
        auto slept = wait_for(-1, 0, std::min(deadline, Clock::now() + rest), wake_.get());
        woken = slept.ok() && slept.value().woken;
        settle = false;
        read_first = true;
      }
      if (std::exchange(read_first, false)) {
        const ssize_t n = ::read(fd_, buffer.data() + count, buffer.size() - count);
        if (n > 0) {
          if (received(n)) break;
          continue;
        }
      }
      // Woken, the read ends with what is there now.
      auto ready = woken ? wait_for(fd_, POLLIN, Clock::now())
                         : wait_for(fd_, POLLIN, deadline, wake_.get());
      std::optional<IoError> failed;
      if (!ready.ok()) {
        failed = ready.error();
      } else if (ready.value().revents == 0) {
        break;  // the time is up, or the read was woken
      } else if (ready.value().revents & POLLIN) {
        woken = woken || ready.value().woken;
        const ssize_t n = ::read(fd_, buffer.data() + count, buffer.size() - count);
        if (n > 0) {
          if (received(n)) break;
          continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
          if (woken) break;
          continue;
        }
        // Readable yet empty is how a hung-up terminal reads.
        failed = IoError{n == 0 ? static_cast<std::uint32_t>(EIO) : last_error()};
      } else {
        failed =
            IoError{static_cast<std::uint32_t>((ready.value().revents & POLLNVAL) ? EBADF : EIO)};
      }
      // Hand over what arrived before the failure; the next read reports it.
      if (count > 0) {
        pending_error_ = failed;
        break;
      }
      return Failure{*failed};
    }
    return count;
  }

  Result<std::size_t, IoError> write_bytes(std::span<const std::uint8_t> bytes) {
    const auto start = Clock::now();
    const auto deadline =
        start + write_timing_.per_byte * static_cast<long>(bytes.size()) + write_timing_.constant;
    const auto stall_limit = write_timing_.per_byte * kWakeUpBytes + write_timing_.constant;
    auto last_progress = start;
    bool room_reported = false;
    std::size_t written = 0;
    while (written < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
      if (n > 0) {
        written += static_cast<std::size_t>(n);
        last_progress = Clock::now();
        room_reported = false;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) return Failure{IoError{last_error()}};
      const auto give_up = std::min(deadline, last_progress + stall_limit);
      // Asking for no events still hears a hang-up while pausing.
      auto ready = room_reported ? wait_for(fd_, 0, std::min(give_up, Clock::now() + kFullRetry))
                                 : wait_for(fd_, POLLOUT, give_up);
      if (!ready.ok()) return Failure{ready.error()};
      if (ready.value().revents & (POLLHUP | POLLERR | POLLNVAL)) {
        return Failure{IoError{static_cast<std::uint32_t>(EIO)}};
      }
      if (Clock::now() >= give_up) break;  // the deadline, or a stall, cut the write short
      room_reported = (ready.value().revents & POLLOUT) != 0;
    }
    return written;
  }

  int fd_;
  ReadTiming read_timing_;
  Clock::duration character_time_;
  WriteTiming write_timing_;
  std::shared_ptr<WakeSignal> wake_;
  std::optional<IoError> pending_error_;
};

}  // namespace

// Raw bytes in both directions with the page's framing; reads never block in
// the driver (VMIN 0, VTIME 0) because poll paces them.
kernel::Termios2 termios_for(kernel::Termios2 t, const PortSettings& s) {
  t.c_iflag &= ~static_cast<std::uint32_t>(BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                           IXOFF | IXANY | INPCK | IUCLC | IMAXBEL);
  // A break is a line condition, not a received byte.
  t.c_iflag |= IGNBRK;
  if (s.xon_xoff) t.c_iflag |= IXON | IXOFF;
  t.c_oflag &= ~static_cast<std::uint32_t>(OPOST);
  t.c_lflag &= ~static_cast<std::uint32_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<std::uint32_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  t.c_cflag &= ~(kernel::kCbaud | (kernel::kCbaud << kernel::kIbshift));
  t.c_cflag |= CREAD | CLOCAL | size_flag(s.data_bits) | parity_flags(s.parity);
  // termios has no 1.5 stop bits; two are the nearest that every receiver
  // expecting 1.5 accepts (and a 16550 sends 1.5 for 5-bit words anyway).
  if (s.stop_bits != StopBits::One) t.c_cflag |= CSTOPB;
  if (s.cts_output_flow || s.rts_control == RtsControl::Handshake) t.c_cflag |= CRTSCTS;
  t.c_cflag |= kernel::kBother | (kernel::kBother << kernel::kIbshift);
  t.c_ispeed = s.baud_rate;
  t.c_ospeed = s.baud_rate;
  t.c_cc[kernel::kVmin] = 0;
  t.c_cc[kernel::kVtime] = 0;
  t.c_cc[kernel::kVstart] = s.xon_char;
  t.c_cc[kernel::kVstop] = s.xoff_char;
  return t;
}

std::string device_path_for(const std::string& name) {
  return name.front() == '/' ? name : "/dev/" + name;
}

std::optional<DeviceGroup> device_group_of(const std::string& path) {
  struct stat node {};
  if (::stat(path.c_str(), &node) != 0) return std::nullopt;
  std::vector<char> buffer(1024);
  group entry{};
  group* found = nullptr;
  int looked_up;
  while ((looked_up = ::getgrgid_r(node.st_gid, &entry, buffer.data(), buffer.size(), &found)) ==
             ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (looked_up != 0 || found == nullptr) return std::nullopt;
  DeviceGroup device_group{entry.gr_name, (node.st_mode & S_IRGRP) && (node.st_mode & S_IWGRP),
                           ::getegid() == node.st_gid};
  const int count = ::getgroups(0, nullptr);
  if (count > 0) {
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int listed = ::getgroups(count, groups.data());
    if (listed > 0) {
      groups.resize(static_cast<std::size_t>(listed));
      device_group.is_member = device_group.is_member ||
                               std::find(groups.begin(), groups.end(), node.st_gid) != groups.end();
    }
  }
  return device_group;
}

TermiosSerialLayer::TermiosSerialLayer() : wake_(std::make_shared<WakeSignal>()) {}

ReadWaker TermiosSerialLayer::read_waker() {
  return [wake = wake_] { wake->raise(); };
}

void release_termios_serial_ports() { release_held_ports(); }

Result<std::unique_ptr<SerialPort>, OpenFailure> TermiosSerialLayer::open(
    const std::string& name, const PortSettings& settings) {
  using Opened = Result<std::unique_ptr<SerialPort>, OpenFailure>;
  bool exclusive = false;
  const auto fail = [&exclusive](int fd, OpenStep step, std::uint32_t code, const char* call) {
    if (exclusive) {
      close_held_port(fd);
    } else if (fd >= 0) {
      (void)::close(fd);
    }
    return Failure{OpenFailure{step, reason_for(code), code, call}};
  };
  // A name cut short at a NUL would open some other device.
  if (name.empty() || name.find('\0') != std::string::npos) {
    return fail(-1, OpenStep::Open, ENOENT, "open()");
  }
  const std::string path = device_path_for(name);
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const std::uint32_t code = last_error();
    OpenFailure failure{OpenStep::Open, reason_for(code), code, "open()"};
    // The group that owns the node tells the user which one to join.
    if (failure.reason == OpenReason::PermissionDenied) failure.group = device_group_of(path);
    return Failure{std::move(failure)};
  }
  // The lock comes first: exclusive mode is only ours to set once we hold it.
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked < 0 && errno == EINTR);
  if (locked < 0) return fail(fd, OpenStep::Open, last_error(), "flock()");
  // Root gets past another opener's exclusive mode, yet the port is still
  // theirs while they have it open. A pseudo-terminal keeps the mode of an
  // owner that died while its board side stays open: with nobody else on the
  // device, that mode is ours to take over.
  int held_exclusive = 0;
  if (::ioctl(fd, TIOCGEXCL, &held_exclusive) == 0 && held_exclusive != 0 &&
      device_open_elsewhere(fd)) {
    return fail(fd, OpenStep::Open, EBUSY, "open()");
  }
  if (!hold_exclusively(fd)) return fail(fd, OpenStep::Open, last_error(), "ioctl(TIOCEXCL)");
  exclusive = true;

  kernel::Termios2 t{};
  if (::ioctl(fd, kernel::kTcgets2, &t) < 0) {
    return fail(fd, OpenStep::GetState, last_error(), "TCGETS2");
  }
  // Speed 0 asks a terminal to hang up; it is no rate a port can run at.
  if (settings.baud_rate == 0) return fail(fd, OpenStep::SetState, EINVAL, "TCSETS2");
  t = termios_for(t, settings);
  if (::ioctl(fd, kernel::kTcsets2, &t) < 0) {
    return fail(fd, OpenStep::SetState, last_error(), "TCSETS2");
  }
  (void)::tcflush(fd, TCIOFLUSH);
  auto port = std::make_unique<PosixSerialPort>(fd, settings, wake_);
  port->set_lines(settings.dtr, settings.rts_level);
  return Opened(std::move(port));
}

}  // namespace lumerith
