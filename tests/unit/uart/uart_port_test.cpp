/*
 * Checks what UartPort::open does around the layer's own open: it trims the name, turns down a
 * blank one, converts the config and words each failure for the user. A FakeBoard stands behind
 * the FakeLayer, recording opens, line changes and closes and handing out the failures queued in
 * it. The board has to outlive the ports made over it, since a fake port writes to the board as it
 * is destroyed.
 */
#include "uart/uart_port.h"

#include <gtest/gtest.h>

#include "fake_serial.h"

namespace lumerith {
namespace {

using testing::FakeBoard;
using testing::FakeClock;
using testing::FakeLayer;

// Conversion changes some of these values: 9 data bits become 8, and "rts_cts" leaves RTS to the
// handshake.
UartConfig config_named(std::string name) {
  UartConfig c;
  c.port_name = std::move(name);
  c.baud_rate = 115200;
  c.data_bits = 9;
  c.parity = "EVEN";
  c.stop_bits = "1";
  c.flow_control = "rts_cts";
  c.dtr = true;
  c.rts = false;
  return c;
}

TEST(UartPortOpen, BlankNameFailsWithoutTouchingTheLayer) {
  FakeClock clock;
  FakeBoard board(clock);
  FakeLayer layer(board);
  // The last name is whitespace too: C2 A0 is the UTF-8 form of the no-break space, so trimming
  // has to know more than ASCII.
  for (const char* name : {"", "   ", "\t\xC2\xA0\r\n"}) {
    auto port = UartPort::open(config_named(name), layer);
    ASSERT_FALSE(port.ok());
    EXPECT_EQ(port.error(), "No COM port specified.");
  }
  // Checked after the loop, so it covers all three names.
  EXPECT_TRUE(board.opened.empty());
}

TEST(UartPortOpen, OpensTheTrimmedNameAndKeepsTheConfigAsSent) {
  FakeClock clock;
  FakeBoard board(clock);
  FakeLayer layer(board);
  auto port = UartPort::open(config_named(" /dev/ttyUSB3 "), layer);
  ASSERT_TRUE(port.ok());
  ASSERT_EQ(board.opened.size(), 1u);
  EXPECT_EQ(board.opened[0].first, "/dev/ttyUSB3");
  EXPECT_EQ(board.opened[0].second.data_bits, 8);
  // The config comes back untrimmed and with its 9 data bits, though the layer got the trimmed
  // name and 8.
  EXPECT_EQ(port.value().config(), config_named(" /dev/ttyUSB3 "));

  // With "rts_cts" a line change drives DTR only; the config keeps both flags.
  port.value().set_lines(false, true);
  ASSERT_EQ(board.line_calls.size(), 1u);
  EXPECT_EQ(board.line_calls[0], (std::pair<bool, std::optional<bool>>{false, std::nullopt}));
  EXPECT_FALSE(port.value().config().dtr);
  EXPECT_TRUE(port.value().config().rts);

  port.value().close();
  // closes goes up in FakePort's destructor, so a count of 1 means the port was destroyed once and
  // the second call did nothing more.
  port.value().close();
  EXPECT_EQ(board.closes, 1);
  EXPECT_FALSE(port.value().is_open());
}

// The step picks the sentence. For OpenStep::Open the reason then picks the wording, and a refused
// permission depends on the device group as well: the usermod advice appears only when the group
// may open the port and the user is not yet in it. GetState ignores the reason, so with
// PermissionDenied it still reads as a plain GetCommState failure.
TEST(UartPortOpen, FailureTextsNameThePortAsTheUserGaveIt) {
  struct Case {
    OpenFailure failure;
    const char* text;
  } cases[] = {
      {{OpenStep::Open, OpenReason::NotFound, 2, "open()"},
       "Failed to open ttyUSB9: Port not found (Check device connection) (Error 2)"},
      {{OpenStep::Open, OpenReason::AccessDenied, 16, "open()"},
       "Failed to open ttyUSB9: Access denied (Port may be in use by another application) "
       "(Error 16)"},
      {{OpenStep::Open, OpenReason::AccessDenied, 11, "flock()"},
       "Failed to open ttyUSB9: Access denied (Port may be in use by another application) "
       "(Error 11)"},
      {{OpenStep::Open, OpenReason::PermissionDenied, 13, "open()", DeviceGroup{"dialout", true}},
       "Failed to open ttyUSB9: Permission denied (the port belongs to group 'dialout': add your "
       "user to it with 'sudo usermod -aG dialout $USER', then log in again) (Error 13)"},
      {{OpenStep::Open, OpenReason::PermissionDenied, 1, "open()", DeviceGroup{"uucp", true}},
       "Failed to open ttyUSB9: Permission denied (the port belongs to group 'uucp': add your "
       "user to it with 'sudo usermod -aG uucp $USER', then log in again) (Error 1)"},
      {{OpenStep::Open, OpenReason::PermissionDenied, 13, "open()"},
       "Failed to open ttyUSB9: Permission denied (your user may not open this port; ask for "
       "access to it) (Error 13)"},
      // Joining a group that may not open the port would not help.
      {{OpenStep::Open, OpenReason::PermissionDenied, 13, "open()", DeviceGroup{"root", false}},
       "Failed to open ttyUSB9: Permission denied (the port's group 'root' may not read and write "
       "it either; ask for access to it) (Error 13)"},
      {{OpenStep::Open, OpenReason::PermissionDenied, 13, "open()",
        DeviceGroup{"dialout", false, true}},
       "Failed to open ttyUSB9: Permission denied (the port's group 'dialout' may not read and "
       "write it either; ask for access to it) (Error 13)"},
      // Already in the group that may open it: something else keeps the user out.
      {{OpenStep::Open, OpenReason::PermissionDenied, 13, "open()",
        DeviceGroup{"dialout", true, true}},
       "Failed to open ttyUSB9: Permission denied (your user may not open this port; ask for "
       "access to it) (Error 13)"},
      {{OpenStep::Open, OpenReason::Other, 21, "open()"},
       "Failed to open ttyUSB9: open() failed (Error 21)"},
      {{OpenStep::Open, OpenReason::Other, 25, "ioctl(TIOCEXCL)"},
       "Failed to open ttyUSB9: ioctl(TIOCEXCL) failed (Error 25)"},
      {{OpenStep::GetState, OpenReason::Other, 25, "TCGETS2"},
       "GetCommState failed on ttyUSB9 (Error 25)"},
      {{OpenStep::GetState, OpenReason::PermissionDenied, 1, "TCGETS2", DeviceGroup{"dialout"}},
       "GetCommState failed on ttyUSB9 (Error 1)"},
      {{OpenStep::SetState, OpenReason::Other, 22, "TCSETS2"},
       "SetCommState failed on ttyUSB9 (115200 baud, Error 22)"},
      {{OpenStep::SetTimeouts, OpenReason::Other, 87, "SetCommTimeouts"},
       "SetCommTimeouts failed on ttyUSB9 (Error 87)"},
      {{OpenStep::Open, OpenReason::Other, 123, "Win32 CreateFileW"},
       "Failed to open ttyUSB9: Win32 CreateFileW failed (Error 123)"},
  };
  for (const auto& c : cases) {
    FakeClock clock;
    FakeBoard board(clock);
    FakeLayer layer(board);
    // The fake layer answers the next open with the front of this queue, so the failure must be in
    // place before open is called.
    board.open_failures.push_back(c.failure);
    // The blanks around the name must not show in the text.
    auto port = UartPort::open(config_named("  ttyUSB9\t"), layer);
    ASSERT_FALSE(port.ok());
    EXPECT_EQ(port.error(), c.text);
  }
}

}  // namespace
}  // namespace lumerith
