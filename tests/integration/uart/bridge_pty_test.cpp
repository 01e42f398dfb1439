#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include "support/pty_pair.h"

extern char** environ;

namespace lumerith {
namespace {

using nlohmann::json;
using testing::PortLink;
using testing::PtyPair;

// lumerith-bridge as a child: page commands in on stdin, event lines out.
class Bridge {
 public:
  Bridge() {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    char* argv[] = {const_cast<char*>(LUMERITH_BRIDGE_PATH), nullptr};
    if (posix_spawn(&pid_, LUMERITH_BRIDGE_PATH, &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~Bridge() {
    close_input();
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (stdout_ >= 0) ::close(stdout_);
  }

  bool ok() const { return pid_ > 0; }

  void command(const json& message) {
    const std::string line = message.dump() + "\n";
    ASSERT_EQ(::write(stdin_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }

  // The next event line, or null once the deadline passes.
  json next_event(std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      if (const auto nl = pending_.find('\n'); nl != std::string::npos) {
        const std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return json::parse(line, nullptr, false);
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return nullptr;
      pollfd p{stdout_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(stdout_, buffer, sizeof buffer);
      if (n <= 0) return nullptr;
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  // Skips events until one named `name` arrives.
  json event_named(const std::string& name) {
    for (json e = next_event(); !e.is_null(); e = next_event()) {
      if (e.value("event", "") == name) return e;
    }
    return nullptr;
  }

  void close_input() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }

  // The exit status once the bridge has ended, or -1 after the deadline.
  int exit_status() {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd < 0) return -1;
    pollfd p{pidfd, POLLIN, 0};
    const bool ended = ::poll(&p, 1, 10'000) == 1;
    ::close(pidfd);
    int status = 0;
    if (!ended || ::waitpid(pid_, &status, 0) != pid_) return -1;
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  bool exited_ = false;
  std::string pending_;
};

json uart_config(const std::string& port_name) {
  return {{"port_name", port_name}, {"baud_rate", 115200},    {"data_bits", 8}, {"parity", "none"},
          {"stop_bits", "1"},       {"flow_control", "none"}, {"dtr", true},    {"rts", true},
          {"parse_telemetry", true}};
}

TEST(BridgeOverPty, ConnectReceiveSendDisconnect) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  Bridge bridge;
  ASSERT_TRUE(bridge.ok());
  EXPECT_EQ(bridge.next_event().value("event", ""), "uart_ports");

  const json config = {{"port_name", pty.slave_name()},
                       {"baud_rate", 115200},
                       {"data_bits", 8},
                       {"parity", "none"},
                       {"stop_bits", "1"},
                       {"flow_control", "none"},
                       {"dtr", true},
                       {"rts", true},
                       {"parse_telemetry", true}};
  bridge.command({{"action", "uart_connect"}, {"uart_config", config}});
  const json connected = bridge.event_named("uart_connected");
  ASSERT_FALSE(connected.is_null());
  EXPECT_EQ(connected["payload"], config);

  ASSERT_TRUE(pty.board_writes("V: 3.30 V\r\n"));
  const json rx = bridge.event_named("uart_rx");
  ASSERT_FALSE(rx.is_null());
  EXPECT_EQ(rx["payload"]["raw"], "V: 3.30 V");
  EXPECT_EQ(rx["payload"]["byte_len"], 11);
  EXPECT_EQ(rx["payload"]["parsed"][0]["mode"], "voltage");

  bridge.command({{"action", "uart_send"}, {"payload", "HELP"}});
  EXPECT_EQ(pty.board_reads(6), "HELP\r\n");
  const json tx = bridge.event_named("uart_tx");
  ASSERT_FALSE(tx.is_null());
  EXPECT_EQ(tx["payload"]["hex"], "48 45 4C 50 0D 0A");

  bridge.command({{"action", "uart_disconnect"}});
  EXPECT_FALSE(bridge.event_named("uart_disconnected").is_null());

  bridge.close_input();
  EXPECT_EQ(bridge.exit_status(), 0);
}

TEST(BridgeOverPty, UnplugGivesOneErrorAndOneDisconnectedAndTheSameNameReconnects) {
  PortLink link;
  auto first = std::make_unique<PtyPair>();
  ASSERT_TRUE(first->ok());
  ASSERT_TRUE(link.point_at(first->slave_name()));
  Bridge bridge;
  ASSERT_TRUE(bridge.ok());
  EXPECT_EQ(bridge.next_event().value("event", ""), "uart_ports");
  bridge.command({{"action", "uart_connect"}, {"uart_config", uart_config(link.path())}});
  ASSERT_FALSE(bridge.event_named("uart_connected").is_null());
  ASSERT_TRUE(first->board_writes("V: 1\r\n"));
  ASSERT_FALSE(bridge.event_named("uart_rx").is_null());

  first->close_master();
  const json error = bridge.next_event(std::chrono::seconds(1));
  EXPECT_EQ(error.value("event", ""), "uart_error");
  EXPECT_EQ(error.value("payload", ""), "UART ReadFile error on " + link.path() + " (Error 5)");
  EXPECT_EQ(bridge.next_event(std::chrono::seconds(1)).value("event", ""), "uart_disconnected");
  // Nothing more from the dead port: the next event answers the next command.
  bridge.command({{"action", "uart_list_ports"}});
  EXPECT_EQ(bridge.next_event().value("event", ""), "uart_ports");
  first.reset();

  PtyPair second;
  ASSERT_TRUE(second.ok());
  ASSERT_TRUE(link.point_at(second.slave_name()));
  bridge.command({{"action", "uart_connect"}, {"uart_config", uart_config(link.path())}});
  const json connected = bridge.next_event();
  EXPECT_EQ(connected.value("event", ""), "uart_connected");
  EXPECT_EQ(connected["payload"]["port_name"], link.path());
  ASSERT_TRUE(second.board_writes("I: 4.80 mA\r\n"));
  const json rx = bridge.next_event();
  EXPECT_EQ(rx.value("event", ""), "uart_rx");
  EXPECT_EQ(rx["payload"]["raw"], "I: 4.80 mA");
}

// Every byte value, broken UTF-8, markup, quotes and line separators from the
// board, and markup in a port name: each event line is valid UTF-8 JSON and
// the chunks' hex gives back exactly what the board sent.
TEST(BridgeOverPty, HostileBytesComeThroughIntactAsValidJson) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  Bridge bridge;
  ASSERT_TRUE(bridge.ok());
  EXPECT_EQ(bridge.next_event().value("event", ""), "uart_ports");

  const std::string hostile_name = "</script>\xE2\x80\xA8<b>\"'\xE2\x80\xA9x";
  bridge.command({{"action", "uart_connect"}, {"uart_config", uart_config(hostile_name)}});
  const json refused = bridge.next_event();
  EXPECT_EQ(
      refused.value("payload", ""),
      "Failed to open " + hostile_name + ": Port not found (Check device connection) (Error 2)");
  EXPECT_EQ(bridge.next_event().value("event", ""), "uart_disconnected");

  bridge.command({{"action", "uart_connect"}, {"uart_config", uart_config(pty.slave_name())}});
  ASSERT_FALSE(bridge.event_named("uart_connected").is_null());
  std::string sent;
  for (int b = 0; b < 256; ++b) sent.push_back(static_cast<char>(b));
  sent += "\xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80 \xE2\x82 \xE2\x80\xA8\xE2\x80\xA9\n";
  sent += std::string("<script>alert(1)</script>\"\\\0\r\n", 30);
  sent += std::string(700, '\xFF') + "\n";
  ASSERT_TRUE(pty.board_writes(sent));

  std::string back;
  while (back.size() < sent.size()) {
    const json e = bridge.next_event();
    ASSERT_FALSE(e.is_null()) << back.size() << " of " << sent.size() << " bytes came back";
    ASSERT_FALSE(e.is_discarded()) << "an event line that is not valid JSON";
    ASSERT_EQ(e.value("event", ""), "uart_rx");
    const std::string hex = e["payload"]["hex"];
    std::size_t bytes = 0;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 3, ++bytes) {
      back.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    EXPECT_EQ(e["payload"]["byte_len"], bytes);
    EXPECT_LE(bytes, 512u);
  }
  EXPECT_EQ(back, sent);
}

}  // namespace
}  // namespace lumerith
