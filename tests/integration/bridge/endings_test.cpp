// Every way the bridge ends leaves the serial port it had open to whoever
// opens it next, even while the board's side stays open and the kernel would
// keep the port's exclusive mode.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/pty_pair.h"

namespace lumerith {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::PtyPair;

const std::vector<std::string> kBridge{BRIDGE_PATH};

std::string connect_line(const std::string& port) {
  return R"({"action":"uart_connect","uart_config":{"port_name":")" + port +
         R"(","baud_rate":115200,"data_bits":8,"parity":"none","stop_bits":"1",)"
         R"("flow_control":"none","dtr":true,"rts":true}})";
}

// True once the bridge has the port open; false on its error or silence.
bool opens(ChildProcess& bridge, const std::string& port) {
  bridge.write_line(connect_line(port));
  for (auto line = bridge.read_line(); line; line = bridge.read_line()) {
    if (line->starts_with(R"({"event":"uart_connected")")) return true;
    if (line->starts_with(R"({"event":"uart_error")")) return false;
  }
  return false;
}

TEST(BridgeEndings, EachEndsWithStatusZeroAndLeavesThePortToTheNextOpener) {
  const auto signal_of = [](int number) {
    return [number](ChildProcess& bridge) { ::kill(bridge.pid(), number); };
  };
  const struct {
    const char* name;
    std::function<void(ChildProcess&)> end;
  } endings[] = {
      {"SIGTERM", signal_of(SIGTERM)},
      {"SIGINT", signal_of(SIGINT)},
      {"SIGHUP", signal_of(SIGHUP)},
      {"exit_app", [](ChildProcess& b) { b.write_line(R"({"action":"exit_app"})"); }},
      {"end of input", [](ChildProcess& b) { b.close_stdin(); }},
      // The answer to the next command finds nobody reading.
      {"closed output",
       [](ChildProcess& b) {
         b.close_stdout();
         b.write_line(R"({"action":"uart_list_ports"})");
       }},
  };
  // One board and one bridge per ending, all side by side.
  struct Run {
    PtyPair board;
    std::unique_ptr<ChildProcess> bridge = std::make_unique<ChildProcess>(kBridge);
    std::chrono::steady_clock::time_point asked;
  };
  std::vector<std::unique_ptr<Run>> runs;
  for (const auto& ending : endings) {
    runs.push_back(std::make_unique<Run>());
    Run& run = *runs.back();
    ASSERT_TRUE(run.board.ok());
    ASSERT_TRUE(opens(*run.bridge, run.board.slave_name())) << ending.name << "\n"
                                                            << run.bridge->transcript();
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    runs[i]->asked = std::chrono::steady_clock::now();
    endings[i].end(*runs[i]->bridge);
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i]->bridge->wait_exit(10s), 0) << endings[i].name;
    EXPECT_LT(std::chrono::steady_clock::now() - runs[i]->asked, 3s) << endings[i].name;
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    Run& run = *runs[i];
    run.bridge = std::make_unique<ChildProcess>(kBridge);
    EXPECT_TRUE(opens(*run.bridge, run.board.slave_name())) << endings[i].name << "\n"
                                                            << run.bridge->transcript();
    run.bridge->write_line(R"({"action":"exit_app"})");
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i]->bridge->wait_exit(10s), 0) << endings[i].name;
  }
}

}  // namespace
}  // namespace lumerith
