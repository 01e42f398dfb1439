// Giving up the ports from another thread at the end of the process. The
// release holds for the rest of the process, so it has a program of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "support/pty_pair.h"
#include "uart/uart_port.h"
#include "worker_rig.h"

namespace lumerith {
namespace {

using testing::connect_to;
using testing::eventually;
using testing::has;
using testing::PtyPair;
using testing::Worker;
using namespace std::chrono_literals;

// Another program opening the port as the kernel lets it.
struct Opener {
  explicit Opener(const std::string& name)
      : fd(::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)),
        error(fd < 0 ? errno : 0) {}
  ~Opener() {
    if (fd >= 0) ::close(fd);
  }
  Opener(const Opener&) = delete;
  Opener& operator=(const Opener&) = delete;

  // Whether it gets the port for itself: exclusive mode off, the lock free.
  bool gets_it() const {
    int exclusive = -1;
    return fd >= 0 && ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive == 0 &&
           ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  }
  int fd;
  int error;
};

bool exclusive(int fd) {
  int on = 0;
  return ::ioctl(fd, TIOCGEXCL, &on) == 0 && on != 0;
}

TEST(PtyRelease, ReleaseFromAnyThreadFreesTheHeldPortsAndNothingElse) {
  PtyPair stuck, reused, later;
  ASSERT_TRUE(stuck.ok() && reused.ok() && later.ok());
  TermiosSerialLayer layer;

  // A port closed before the release: its number, handed out again to a
  // terminal someone else holds exclusively, is not touched.
  const int lowest_free = ::dup(stuck.slave());
  ::close(lowest_free);
  const UartConfig config = connect_to(later.slave_name()).config;
  auto closed = UartPort::open(config, layer);
  ASSERT_TRUE(closed.ok()) << closed.error();
  closed.value().close();
  Opener other(reused.slave_name());
  ASSERT_EQ(other.fd, lowest_free) << "the port's number was not handed out again";
  ASSERT_EQ(::ioctl(other.fd, TIOCEXCL), 0);

  // The worker stuck in a write to a board that reads nothing.
  Worker worker;
  worker.send(connect_to(stuck.slave_name()));
  ASSERT_TRUE(worker.events().wait_until(has<UartConnected>()));
  worker.send(uart_cmd::Send{std::string(1 << 20, 'w'), "none", false});
  ASSERT_TRUE(eventually([&] { return stuck.board_has_input(); }));
  {
    // Root opens past exclusive mode, yet finds the port taken.
    const Opener before(stuck.slave_name());
    EXPECT_FALSE(before.gets_it());
    if (before.fd < 0) {
      EXPECT_EQ(before.error, EBUSY);
    }
  }

  std::thread([] { release_open_serial_ports(); }).join();
  EXPECT_EQ(worker.events().count<UartTx>(), 0u) << "the write ended before the release";
  EXPECT_TRUE(Opener(stuck.slave_name()).gets_it());
  EXPECT_TRUE(exclusive(other.fd));

  // The process is ending: a port opened now is not made exclusive.
  auto opened_after = UartPort::open(config, layer);
  ASSERT_TRUE(opened_after.ok()) << opened_after.error();
  const Opener next(later.slave_name());
  ASSERT_GE(next.fd, 0) << "errno " << next.error;
  EXPECT_FALSE(exclusive(next.fd));

  // The worker goes on once the board reads.
  EXPECT_TRUE(eventually([&] {
    (void)stuck.board_drains();
    return worker.events().count<UartTx>() == 1;
  }));
}

}  // namespace
}  // namespace lumerith
