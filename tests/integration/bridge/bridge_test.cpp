// The bridge as scripts use it: page commands in, event lines out.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace lumerith {
namespace {

using namespace std::chrono_literals;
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
  for (const char* bad :
       {"nonsense", R"({"action":"ui_ready","action":"ui_ready"})", R"({"action":"UI_READY"})",
        "{\"action\":\"ui_ready\"}\x01", R"({"action":"toggle_fullscreen"})"}) {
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

// The names of the events of one link ("ble_" or "uart_") in the lines.
std::vector<std::string> link_events(const std::vector<std::string>& lines,
                                     const std::string& link) {
  std::vector<std::string> names;
  for (const auto& line : lines) {
    const auto event = nlohmann::json::parse(line, nullptr, false);
    const std::string name = event.is_object() ? event.value("event", "") : "";
    if (name.starts_with(link)) names.push_back(name);
  }
  return names;
}

// Every line a bridge wrote until its output ended.
std::vector<std::string> all_lines(ChildProcess& bridge) {
  std::vector<std::string> lines;
  while (auto line = bridge.read_line(10s)) lines.push_back(*line);
  return lines;
}

// A script that writes one command and ends its input gets the answer before
// the bridge exits, however soon the input ends. Twenty bridges at once.
TEST(Bridge, OneShotCommandsAreAnsweredBeforeTheBridgeExits) {
  const struct {
    const char* command;
    const char* link;
    std::vector<std::string> events;
  } cases[] = {
      // The first list is the one the serial worker posts as it starts.
      {R"({"action":"uart_list_ports"})", "uart_", {"uart_ports", "uart_ports"}},
      {R"({"action":"uart_send","payload":"<R"})", "uart_", {"uart_ports", "uart_error"}},
      {R"({"action":"stop_scan"})", "ble_", {"ble_scan_finished"}},
      // No Bluetooth on the test machine: the scan fails at once.
      {R"({"action":"start_scan"})",
       "ble_",
       {"ble_scan_started", "ble_error", "ble_scan_finished"}},
      // The link stays up after its answer; the ending takes it down.
      {R"j({"action":"connect","device":{"name":"Tarvoni KX-R9 (Demo Simulator)",)j"
       R"j("address":"AA:BB:CC:11:22:33","raw_address":187723559281203,"rssi":-46,"is_sim":true}})j",
       "ble_",
       {"ble_connecting", "ble_connected"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    std::vector<std::unique_ptr<ChildProcess>> bridges;
    for (int i = 0; i < 20; ++i) {
      bridges.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{BRIDGE_PATH}));
      ASSERT_TRUE(bridges.back()->write_line(c.command));
      bridges.back()->close_stdin();
    }
    for (auto& bridge : bridges) {
      EXPECT_EQ(link_events(all_lines(*bridge), c.link), c.events) << bridge->transcript();
      EXPECT_EQ(bridge->wait_exit(10s), 0);
    }
  }
}

// A sanitizer's allocator keeps freed memory aside (ASan's quarantine), so
// the peak says nothing about what the bridge holds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kPeakMeansHeld = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kPeakMeansHeld = false;
#else
constexpr bool kPeakMeansHeld = true;
#endif
#else
constexpr bool kPeakMeansHeld = true;
#endif

// The most memory the process has held so far, in KiB (VmHWM).
long peak_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long value = -1;
  while (status >> key) {
    if (key == "VmHWM:") {
      status >> value;
      break;
    }
  }
  return value;
}

// The bridge's memory stays within a few times the line cap, whatever the
// input, and the command after it is still answered.
TEST(Bridge, MemoryStaysBoundedWhateverTheInput) {
  const struct {
    const char* name;
    std::function<bool(ChildProcess&)> write;
  } inputs[] = {
      {"one line of 128 MiB, a valid command for a start",
       [](ChildProcess& b) {
         const std::string piece(1 << 20, 'x');
         bool ok = b.write_bytes(R"({"action":"stop_scan","payload":")");
         for (int i = 0; i < 128 && ok; ++i) ok = b.write_bytes(piece);
         return ok && b.write_line(R"("})");
       }},
      // Read far faster than they are handled.
      {"300,000 short lines",
       [](ChildProcess& b) {
         std::string lines;
         for (int i = 0; i < 300000; ++i) lines += "x\n";
         return b.write_bytes(lines);
       }},
  };
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.name);
    ChildProcess bridge({BRIDGE_PATH});
    ASSERT_TRUE(bridge.read_until(R"({"event":"uart_ports")").has_value());
    const long before = peak_kib(bridge.pid());
    ASSERT_GT(before, 0);
    ASSERT_TRUE(input.write(bridge));
    ASSERT_TRUE(bridge.write_line(R"({"action":"uart_send","payload":"<R"})"));
    // Only the command after it is answered.
    EXPECT_EQ(
        bridge.read_line(30s),
        R"({"event":"uart_error","payload":"UART is not connected. Open UART Hardware Settings to connect."})");
    if (kPeakMeansHeld) {
      EXPECT_LT(peak_kib(bridge.pid()) - before, 24 * 1024);
    }
    bridge.close_stdin();
    EXPECT_EQ(bridge.wait_exit(), 0);
  }
}

TEST(Bridge, TheLongestCommandThePageSendsIsAnswered) {
  // A full command field (524,288 characters) of control characters, each
  // escaped in six bytes.
  std::string payload;
  for (int i = 0; i < 524288; ++i) payload += "\\u0001";
  ChildProcess bridge({BRIDGE_PATH});
  ASSERT_TRUE(bridge.write_line(R"({"action":"uart_send","payload":")" + payload + R"("})"));
  bridge.close_stdin();
  EXPECT_EQ(link_events(all_lines(bridge), "uart_"),
            (std::vector<std::string>{"uart_ports", "uart_error"}));
  EXPECT_EQ(bridge.wait_exit(), 0);
}

}  // namespace
}  // namespace lumerith
