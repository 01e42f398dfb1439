/*
 * Opens serial ports on pseudo-terminals through the termios layer and checks them from both ends.
 * The board end writes, reads and hangs up, while the slave descriptor kept by the pair gives a
 * second view of the same terminal, so its settings can be read back while the port holds it. The
 * device group test opens no port: it changes the node's group and mode, then asks again. Each
 * test makes its own pair, so a setting or a lock left by one can't reach another.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "support/pty_pair.h"
#include "uart/linux/kernel_termios.h"
#include "uart/linux/termios_serial_port.h"
#include "uart/uart_port.h"
#include "worker_rig.h"

namespace lumerith {
namespace {

using testing::config_for;
using testing::PortLink;
using testing::PtyPair;

// Settings belong to the terminal, not to a descriptor, so the pair's slave shows what the port
// has set. If the ioctl fails, the test is marked failed but goes on with an all-zero struct.
kernel::Termios2 settings_of(int fd) {
  kernel::Termios2 t{};
  EXPECT_EQ(::ioctl(fd, kernel::kTcgets2, &t), 0);
  return t;
}

// Checks in two steps: the computed settings against the table, then the device against the
// computed settings. The word size and PARENB can only be checked in the first step.
TEST(PtyPort, SettingsReachTheDevice) {
  // The rows also pin how odd input is taken: 4 data bits become CS5 and 9 become CS8, parity
  // ignores case, and "hardware" and "software" mean the same as "rts_cts" and "xon_xoff". "1.5"
  // sets two stop bits, but "1.50" does not. Mark is CMSPAR with PARODD, space is CMSPAR without
  // it.
  struct Case {
    std::uint32_t baud;
    std::uint8_t data_bits;
    const char* parity;
    const char* stop_bits;
    const char* flow;
    std::uint32_t size, parity_bits;
    bool two_stop, crtscts, xon_xoff;
  } cases[] = {
      {115200, 8, "none", "1", "none", CS8, 0, false, false, false},
      {123457, 7, "EVEN", "2", "xon_xoff", CS7, PARENB, true, false, true},
      {9600, 5, "odd", "1.5", "rts_cts", CS5, PARENB | PARODD, true, true, false},
      {250000, 4, "Mark", "1", "hardware", CS5, PARENB | PARODD | CMSPAR, false, true, false},
      {921600, 9, "space", "1.50", "software", CS8, PARENB | CMSPAR, false, false, true},
  };
  TermiosSerialLayer layer;
  for (const auto& c : cases) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    UartConfig config = config_for(pty.slave_name());
    config.baud_rate = c.baud;
    config.data_bits = c.data_bits;
    config.parity = c.parity;
    config.stop_bits = c.stop_bits;
    config.flow_control = c.flow;
    const std::string what = std::to_string(c.baud) + " " + c.parity + " " + c.flow;

    // Starting from an all-zero struct, no bit comes from a terminal's defaults. Comparing the
    // device with this later also shows that opening cleared the input flags a new terminal starts
    // with.
    const kernel::Termios2 want = termios_for(kernel::Termios2{}, port_settings_from(config));
    EXPECT_EQ(want.c_cflag & CSIZE, c.size) << what;
    EXPECT_EQ(want.c_cflag & (PARENB | PARODD | CMSPAR), c.parity_bits) << what;
    EXPECT_EQ((want.c_cflag & CSTOPB) != 0, c.two_stop) << what;
    EXPECT_EQ((want.c_cflag & CRTSCTS) != 0, c.crtscts) << what;
    EXPECT_EQ((want.c_iflag & (IXON | IXOFF)) != 0, c.xon_xoff) << what;
    // Without CREAD nothing is received, and without CLOCAL the port would depend on the modem's
    // carrier line.
    EXPECT_EQ(want.c_cflag & (CREAD | CLOCAL), CREAD | CLOCAL) << what;

    auto port = UartPort::open(config, layer);
    ASSERT_TRUE(port.ok()) << port.error();
    const kernel::Termios2 t = settings_of(pty.slave());
    // A pseudo-terminal keeps every setting except the word size and parity
    // enable, which it forces to CS8 without parity.
    constexpr std::uint32_t kForced = CSIZE | PARENB;
    EXPECT_EQ(t.c_cflag & ~kForced, want.c_cflag & ~kForced) << what;
    // 123457 and 250000 have no B constant, so only the numeric speed fields can carry them.
    EXPECT_EQ(t.c_ospeed, c.baud) << what;
    EXPECT_EQ(t.c_ispeed, c.baud) << what;
    EXPECT_EQ(t.c_iflag, want.c_iflag) << what;
    EXPECT_EQ(t.c_oflag & OPOST, 0u) << what;
    // ICANON would hold input back until a line ends, ECHO would send the board its own bytes, and
    // ISIG would turn some bytes into signals.
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u) << what;
    EXPECT_EQ(t.c_cc[kernel::kVstart], 0x11) << what;
    EXPECT_EQ(t.c_cc[kernel::kVstop], 0x13) << what;
    EXPECT_EQ(t.c_cc[kernel::kVmin], 0) << what;
  }
}

TEST(PtyPort, OpensExclusively) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  TermiosSerialLayer layer;
  auto first = UartPort::open(config_for(pty.slave_name()), layer);
  ASSERT_TRUE(first.ok()) << first.error();
  // A second open from the same process is rival enough, since exclusive mode and the lock don't
  // ask who opens.
  auto second = UartPort::open(config_for(pty.slave_name()), layer);
  ASSERT_FALSE(second.ok());
  // EBUSY from the exclusive terminal, or EWOULDBLOCK from the lock (as root).
  EXPECT_TRUE(std::regex_match(
      second.error(), std::regex("Failed to open " + pty.slave_name() +
                                 ": Access denied \\(Port may be in use by another application\\) "
                                 "\\(Error (16|11)\\)")))
      << second.error();
  // The pair's own slave keeps the terminal alive, so exclusive mode doesn't end with the port's
  // descriptor: close() has to lift it.
  first.value().close();
  auto again = UartPort::open(config_for(pty.slave_name()), layer);
  EXPECT_TRUE(again.ok()) << again.error();
}

TEST(PtyPort, OpenFailureTexts) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  // The only case that names a working terminal, so it is the one the last check of this test
  // depends on.
  UartConfig zero_baud = config_for(pty.slave_name());
  zero_baud.baud_rate = 0;
  // Blanks around a name are trimmed before it is used and reported, and a name of blanks alone is
  // refused. A bare name is reported as given. The numbers are errno values: 2 is ENOENT, 21
  // EISDIR, 22 EINVAL and 25 ENOTTY.
  struct Case {
    UartConfig config;
    std::string text;
  } cases[] = {
      {config_for(" /dev/ttyLUMERITH404 "),
       "Failed to open /dev/ttyLUMERITH404: Port not found (Check device connection) (Error 2)"},
      {config_for("ttyLUMERITH404"),
       "Failed to open ttyLUMERITH404: Port not found (Check device connection) (Error 2)"},
      {config_for("/dev/null"), "Failed to open /dev/null: ioctl(TIOCEXCL) failed (Error 25)"},
      {config_for("/dev"), "Failed to open /dev: open() failed (Error 21)"},
      {config_for(" \t "), "No COM port specified."},
      {zero_baud, "SetCommState failed on " + pty.slave_name() + " (0 baud, Error 22)"},
  };
  TermiosSerialLayer layer;
  for (const auto& c : cases) {
    auto port = UartPort::open(c.config, layer);
    ASSERT_FALSE(port.ok()) << c.config.port_name;
    EXPECT_EQ(port.error(), c.text);
  }
  // A failed open leaves the port free.
  EXPECT_TRUE(UartPort::open(config_for(pty.slave_name()), layer).ok());
}

TEST(PtyPort, DeviceGroupIsReadFromTheNode) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  const std::string& node = pty.slave_name();
  // A group of our own, which even an unprivileged test may give its pty.
  const gid_t own = ::getegid();
  // An owner of -1 leaves the owner as it is.
  ASSERT_EQ(::chown(node.c_str(), static_cast<uid_t>(-1), own), 0);
  const group* own_entry = ::getgrgid(own);
  ASSERT_NE(own_entry, nullptr);
  const std::string own_name = own_entry->gr_name;

  // The group digit needs both read (4) and write (2): 6 and 7 pass, 2 and 4 do not. 0606 gives
  // access to others, which doesn't count for the group.
  struct Case {
    mode_t mode;
    bool may_read_write;
  } cases[] = {{0660, true}, {0670, true}, {0620, false}, {0640, false}, {0606, false}};
  PortLink link;
  ASSERT_TRUE(link.point_at(node));
  for (const auto& c : cases) {
    ASSERT_EQ(::chmod(node.c_str(), c.mode), 0);
    // A symbolic link has a group and mode of its own, so the answer must come from the device it
    // leads to.
    for (const std::string& path : {node, link.path()}) {
      const auto found = device_group_of(path);
      ASSERT_TRUE(found.has_value()) << path << " " << std::oct << c.mode;
      EXPECT_EQ(found->name, own_name) << path;
      EXPECT_EQ(found->may_read_write, c.may_read_write) << path << " " << std::oct << c.mode;
      EXPECT_TRUE(found->is_member) << path;
    }
  }
  EXPECT_FALSE(device_group_of("/dev/ttyLUMERITH404").has_value());
  link.remove();
  EXPECT_FALSE(device_group_of(link.path()).has_value());

  if (::geteuid() != 0) GTEST_SKIP() << "giving the pty to other groups needs root";
  std::vector<gid_t> ours(256);
  // getgroups returns -1 when there are more than 256 groups; that counts as none here. The
  // effective group is added below because the list may leave it out.
  ours.resize(static_cast<std::size_t>(std::max(::getgroups(256, ours.data()), 0)));
  ours.push_back(own);
  const auto is_ours = [&](gid_t gid) {
    return std::find(ours.begin(), ours.end(), gid) != ours.end();
  };
  // A group this process does not run with; a number without a name has no group to join.
  if (const group* dialout = ::getgrnam("dialout"); dialout && !is_ours(dialout->gr_gid)) {
    ASSERT_EQ(::chown(node.c_str(), 0, dialout->gr_gid), 0);
    const auto found = device_group_of(node);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->name, "dialout");
    EXPECT_FALSE(found->is_member);
  }
  constexpr gid_t kUnnamed = 4242424;
  // The number must have no name on this machine, or the check below would mean nothing.
  ASSERT_EQ(::getgrgid(kUnnamed), nullptr);
  ASSERT_EQ(::chown(node.c_str(), 0, kUnnamed), 0);
  EXPECT_FALSE(device_group_of(node).has_value());
}

TEST(PtyPort, BareNameIsLookedUpUnderDev) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  TermiosSerialLayer layer;
  // Only "/dev/" is cut, so "/dev/pts/3" becomes "pts/3": a bare name may still hold a slash.
  const std::string bare = pty.slave_name().substr(std::string("/dev/").size());
  auto port = UartPort::open(config_for(bare), layer);
  ASSERT_TRUE(port.ok()) << port.error();
  const std::uint8_t hi[] = {'h', 'i'};
  ASSERT_TRUE(port.value().write(hi).ok());
  EXPECT_EQ(pty.board_reads(2), "hi");
}

TEST(PtyPort, ReadsFollowTheTimingRules) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  TermiosSerialLayer layer;
  auto opened = UartPort::open(config_for(pty.slave_name()), layer);
  ASSERT_TRUE(opened.ok()) << opened.error();
  UartPort& port = opened.value();
  std::uint8_t buffer[512];

  const auto start = std::chrono::steady_clock::now();
  auto silent = port.read(buffer);
  ASSERT_TRUE(silent.ok());
  // Silence is a successful read of 0 bytes, which keeps it apart from a failure.
  EXPECT_EQ(silent.value(), 0u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(537));

  ASSERT_TRUE(pty.board_writes(std::string(600, 'x')));
  std::size_t total = 0;
  std::vector<std::size_t> counts;
  while (total < 600) {
    auto got = port.read(buffer);
    ASSERT_TRUE(got.ok());
    // A read of 0 bytes would keep this loop going forever.
    ASSERT_GT(got.value(), 0u);
    counts.push_back(got.value());
    total += got.value();
  }
  // The first read must fill the buffer, which leaves 600 - 512 = 88 bytes for the rest.
  EXPECT_EQ(counts.front(), 512u);
  EXPECT_EQ(total, 600u);

  // A board that goes away is a failed read, never a silent one.
  pty.close_master();
  auto gone = port.read(buffer);
  ASSERT_FALSE(gone.ok());
  // 5 is EIO.
  EXPECT_EQ(gone.error().code, 5u);
}

TEST(PtyPort, XoffHoldsOutputAndTheWriteStopsAtItsDeadline) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  TermiosSerialLayer layer;
  UartConfig config = config_for(pty.slave_name());
  config.flow_control = "software";
  auto opened = UartPort::open(config, layer);
  ASSERT_TRUE(opened.ok()) << opened.error();
  UartPort& port = opened.value();
  // Once the byte after XOFF has been read, XOFF itself has taken effect.
  ASSERT_TRUE(pty.board_writes("\x13!"));
  std::uint8_t buffer[512];
  auto got = port.read(buffer);
  ASSERT_TRUE(got.ok());
  // Two bytes were sent, but with software flow control the terminal takes XOFF for itself and
  // delivers only the other.
  ASSERT_EQ(got.value(), 1u);
  EXPECT_EQ(buffer[0], '!');

  // Nothing may go out, so the write gives up after 10 ms per byte + 250 ms.
  const std::uint8_t help[] = {'H', 'E', 'L', 'P', '\r', '\n'};
  // Six bytes make a deadline of 6 * 10 + 250 = 310 ms.
  auto written = port.write(help);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(written.value(), 0u);

  ASSERT_TRUE(pty.board_writes("\x11"));
  // A write cut short is ok() too, so what the board reads is the real proof that XON let the
  // output go.
  ASSERT_TRUE(port.write(help).ok());
  EXPECT_EQ(pty.board_reads(6), "HELP\r\n");
}

}  // namespace
}  // namespace lumerith
