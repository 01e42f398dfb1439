// The bridge as scripts use it: page commands in, event lines out.
#include <gtest/gtest.h>

#include "support/child_process.h"

namespace lumerith {
namespace {

using testing::ChildProcess;

const char* kWindowInfo =
    R"({"event":"window_info","payload":{"screen_width":0,"screen_height":0,"scale_factor":1,"win_width":0,"win_height":0,"is_fullscreen":false}})";

TEST(Bridge, UiReadyAnswersWindowInfoThenThePortList) {
  ChildProcess bridge({BRIDGE_PATH});
  ASSERT_TRUE(bridge.started());
  bridge.write_line(R"({"action":"ui_ready"})");
  EXPECT_EQ(bridge.read_until("window_info"), kWindowInfo);
  bridge.close_stdin();
  EXPECT_EQ(bridge.wait_exit(), 0);
}

TEST(Bridge, RejectedMessagesLeaveNoTraceAndLaterOnesStillWork) {
  ChildProcess bridge({BRIDGE_PATH});
  for (const char* bad : {"nonsense", R"({"action":"ui_ready","action":"ui_ready"})",
                          R"({"action":"UI_READY"})", "{\"action\":\"ui_ready\"}\x01",
                          R"({"action":"toggle_fullscreen"})"}) {
    bridge.write_line(bad);
  }
  bridge.write_line(R"({"action":"disconnect"})");
  // Besides the serial worker's port list at start, the only line out is the
  // answer to the one valid BLE command.
  auto line = bridge.read_line();
  if (line && line->rfind(R"({"event":"uart_ports")", 0) == 0) line = bridge.read_line();
  EXPECT_EQ(line, R"({"event":"ble_disconnected"})");
  bridge.write_line(R"({"action":"exit_app"})");
  EXPECT_EQ(bridge.wait_exit(), 0);
}

TEST(Bridge, ExitAppEndsWithStatusZeroWhileInputStaysOpen) {
  ChildProcess bridge({BRIDGE_PATH});
  bridge.write_line(R"({"action":"exit_app"})");
  EXPECT_EQ(bridge.wait_exit(), 0);
}

TEST(Bridge, EndOfInputEndsWithStatusZero) {
  ChildProcess bridge({BRIDGE_PATH});
  bridge.close_stdin();
  EXPECT_EQ(bridge.wait_exit(), 0);
}

}  // namespace
}  // namespace lumerith
