// Every way the bridge ends leaves the serial port it had open to whoever
// opens it next, even while the board's side stays open and the kernel would
// keep the port's exclusive mode.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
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
      // Nothing more is written: the reader's hang-up alone ends it.
      {"closed output, quiet port", [](ChildProcess& b) { b.close_stdout(); }},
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

// What the thread is blocked in, as the kernel names it.
std::string blocked_in(pid_t pid) {
  std::ifstream wchan("/proc/" + std::to_string(pid) + "/wchan");
  std::string name;
  std::getline(wchan, name);
  return name;
}

// A board streaming into a bridge whose events nobody reads: its main thread
// stays in a write that never returns, and still every ending ends it,
// writes out its capture and leaves the port to the next opener.
TEST(BridgeEndings, EachEndsWhileNobodyReadsTheEvents) {
  const struct {
    const char* name;
    int signal;  // 0: the line, or without one end of input, whose drain waits longer
    const char* line;
    std::chrono::seconds bound;
  } endings[] = {
      {"SIGTERM", SIGTERM, nullptr, 2s}, {"SIGINT", SIGINT, nullptr, 2s},
      {"SIGHUP", SIGHUP, nullptr, 2s},   {"exit_app", 0, R"({"action":"exit_app"})", 2s},
      {"end of input", 0, nullptr, 13s},
  };
  char folder[] = "/tmp/lumerith-endings-XXXXXX";
  ASSERT_TRUE(::mkdtemp(folder));
  for (const auto& ending : endings) {
    PtyPair board(testing::PtyMode::kRaw);
    ASSERT_TRUE(board.ok());
    auto bridge = std::make_unique<ChildProcess>(kBridge);
    ASSERT_TRUE(opens(*bridge, board.slave_name())) << bridge->transcript();
    const std::string capture = std::string(folder) + "/" + ending.name + ".log";
    bridge->write_line(R"({"action":"start_capture","path":")" + capture + R"("})");
    {
      testing::StreamingBoard streaming(board);
      // Until the main thread is stuck writing into the full pipe.
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (blocked_in(bridge->pid()).find("pipe_write") == std::string::npos) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << blocked_in(bridge->pid());
        std::this_thread::sleep_for(10ms);  // polling the kernel's view of the thread
      }
      const auto asked = std::chrono::steady_clock::now();
      if (ending.signal != 0) {
        ::kill(bridge->pid(), ending.signal);
      } else if (ending.line) {
        bridge->write_line(ending.line);
      } else {
        bridge->close_stdin();
      }
      EXPECT_EQ(bridge->wait_exit(ending.bound + 5s, false), 0) << ending.name;
      EXPECT_LT(std::chrono::steady_clock::now() - asked, ending.bound) << ending.name;
    }
    std::ifstream file(capture, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(file)), {});
    EXPECT_FALSE(content.empty()) << ending.name;
    EXPECT_EQ(content.back(), '\n') << ending.name << ": the capture ends inside a line";

    bridge = std::make_unique<ChildProcess>(kBridge);
    EXPECT_TRUE(opens(*bridge, board.slave_name())) << ending.name << "\n" << bridge->transcript();
    bridge->write_line(R"({"action":"exit_app"})");
    EXPECT_EQ(bridge->wait_exit(10s), 0) << ending.name;
  }
  std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}

}  // namespace
}  // namespace lumerith
