#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/pty_pair.h"
#include "support/uart_config_json.h"

namespace lumerith {
namespace {

using nlohmann::json;
using testing::ChildProcess;
using testing::PortLink;
using testing::PtyPair;

// lumerith-bridge as a child: page commands in on stdin, event lines out.
class Bridge {
 public:
  Bridge() = default;
  explicit Bridge(std::vector<std::string> arguments)
      : child_(with_program(std::move(arguments))) {}

  bool ok() const { return child_.started(); }

  void command(const json& message) { ASSERT_TRUE(child_.write_line(message.dump())); }

  // The next event line of the link, or null once the deadline passes. The
  // sessions' events come from the store's own thread, in their own time.
  json next_event(std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    while (const auto line = child_.read_line(deadline)) {
      json event = json::parse(*line, nullptr, false);
      if (!event.value("event", "").starts_with("session_")) return event;
    }
    return nullptr;
  }

  // Skips events until one named `name` arrives.
  json event_named(const std::string& name) {
    for (json e = next_event(); !e.is_null(); e = next_event()) {
      if (e.value("event", "") == name) return e;
    }
    return nullptr;
  }

  void close_input() { child_.close_stdin(); }

  // The exit status once the bridge has ended, or -1 after the deadline.
  int exit_status() { return child_.wait_exit(std::chrono::seconds(10)).value_or(-1); }

 private:
  static std::vector<std::string> with_program(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), LUMERITH_BRIDGE_PATH);
    return arguments;
  }

  ChildProcess child_{std::vector<std::string>{LUMERITH_BRIDGE_PATH}};
};

using testing::uart_config_json;

TEST(BridgeOverPty, ConnectReceiveSendDisconnect) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  Bridge bridge;
  ASSERT_TRUE(bridge.ok());
  EXPECT_EQ(bridge.next_event().value("event", ""), "uart_ports");

  const json config = uart_config_json(pty.slave_name());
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

// The board's side hung up, so a read fails with EIO: the text names the
// Linux call and gives the system's text.
TEST(BridgeOverPty, UnplugGivesOneErrorAndOneDisconnectedAndTheSameNameReconnectsOnItsOwn) {
  PortLink link;
  auto first = std::make_unique<PtyPair>();
  ASSERT_TRUE(first->ok());
  ASSERT_TRUE(link.point_at(first->slave_name()));
  Bridge bridge;
  ASSERT_TRUE(bridge.ok());
  EXPECT_EQ(bridge.next_event().value("event", ""), "uart_ports");
  bridge.command({{"action", "uart_connect"}, {"uart_config", uart_config_json(link.path())}});
  ASSERT_FALSE(bridge.event_named("uart_connected").is_null());
  ASSERT_TRUE(first->board_writes("V: 1\r\n"));
  ASSERT_FALSE(bridge.event_named("uart_rx").is_null());

  first->close_master();
  const json error = bridge.next_event(std::chrono::seconds(1));
  EXPECT_EQ(error.value("event", ""), "uart_error");
  EXPECT_EQ(error.value("payload", ""),
            "UART read error on " + link.path() + ": Input/output error (Error 5)");
  EXPECT_EQ(bridge.next_event(std::chrono::seconds(1)).value("event", ""), "uart_disconnected");
  const json reconnecting = bridge.next_event(std::chrono::seconds(1));
  EXPECT_EQ(reconnecting.value("event", ""), "uart_reconnecting");
  EXPECT_EQ(reconnecting["payload"], json({{"port_name", link.path()}}));
  // Nothing more from the dead port: the next event answers the next command.
  bridge.command({{"action", "uart_list_ports"}});
  EXPECT_EQ(bridge.next_event().value("event", ""), "uart_ports");
  first.reset();

  // Plugged in again under the same name: opened with nothing asked.
  PtyPair second;
  ASSERT_TRUE(second.ok());
  ASSERT_TRUE(link.point_at(second.slave_name()));
  const json connected = bridge.next_event(std::chrono::seconds(1));
  EXPECT_EQ(connected.value("event", ""), "uart_connected");
  EXPECT_EQ(connected["payload"], uart_config_json(link.path()));
  ASSERT_TRUE(second.board_writes("I: 4.80 mA\r\n"));
  const json rx = bridge.next_event();
  EXPECT_EQ(rx.value("event", ""), "uart_rx");
  EXPECT_EQ(rx["payload"]["raw"], "I: 4.80 mA");
  // A sanitizer build's leak check speaks through the status.
  bridge.close_input();
  EXPECT_EQ(bridge.exit_status(), 0);
}

// With auto-reconnect off, from the settings file at the start or switched
// off by the page, an unplugged port stays closed.
TEST(BridgeOverPty, AutoReconnectOffLeavesAnUnpluggedPortClosed) {
  for (const bool from_file : {true, false}) {
    SCOPED_TRACE(from_file ? "off in the settings file" : "switched off by save_settings");
    const std::string settings_path =
        ::testing::TempDir() + "lumerith-reconnect-settings-" + std::to_string(getpid()) + ".json";
    {
      std::ofstream file(settings_path, std::ios::trunc);
      file << (from_file ? R"({"links":{"auto_reconnect":false}})" : "{}");
    }
    PortLink link;
    auto first = std::make_unique<PtyPair>();
    ASSERT_TRUE(first->ok());
    ASSERT_TRUE(link.point_at(first->slave_name()));
    Bridge bridge({"--settings", settings_path});
    ASSERT_TRUE(bridge.ok());
    if (!from_file) {
      bridge.command(
          {{"action", "save_settings"}, {"settings", {{"links", {{"auto_reconnect", false}}}}}});
    }
    bridge.command({{"action", "uart_connect"}, {"uart_config", uart_config_json(link.path())}});
    ASSERT_FALSE(bridge.event_named("uart_connected").is_null());

    first->close_master();
    EXPECT_FALSE(bridge.event_named("uart_disconnected").is_null());
    first.reset();
    PtyPair second;
    ASSERT_TRUE(second.ok());
    ASSERT_TRUE(link.point_at(second.slave_name()));
    // Nothing reopens it: the next event answers the next command.
    bridge.command({{"action", "uart_list_ports"}});
    EXPECT_EQ(bridge.next_event().value("event", ""), "uart_ports");
    bridge.close_input();
    EXPECT_EQ(bridge.exit_status(), 0);
    std::remove(settings_path.c_str());
  }
}

// A port that never opened was never connected: its error alone answers, and
// the next command is answered next.
TEST(BridgeOverPty, OpenFailureGivesOnlyItsError) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  PortLink missing;
  Bridge bridge;
  ASSERT_TRUE(bridge.ok());
  EXPECT_EQ(bridge.next_event().value("event", ""), "uart_ports");
  const std::pair<std::string, std::string> cases[] = {
      {missing.path(),
       "Failed to open " + missing.path() + ": Port not found (Check device connection) (Error 2)"},
      {" \t", "No COM port specified."},
  };
  for (const auto& [name, text] : cases) {
    bridge.command({{"action", "uart_connect"}, {"uart_config", uart_config_json(name)}});
    EXPECT_EQ(bridge.next_event(), json({{"event", "uart_error"}, {"payload", text}})) << name;
    bridge.command({{"action", "uart_list_ports"}});
    EXPECT_EQ(bridge.next_event().value("event", ""), "uart_ports") << name;
  }

  // A link that was up and is replaced by one that fails does go down.
  bridge.command({{"action", "uart_connect"}, {"uart_config", uart_config_json(pty.slave_name())}});
  EXPECT_EQ(bridge.next_event().value("event", ""), "uart_connected");
  bridge.command({{"action", "uart_connect"}, {"uart_config", uart_config_json(missing.path())}});
  EXPECT_EQ(bridge.next_event().value("event", ""), "uart_error");
  EXPECT_EQ(bridge.next_event().value("event", ""), "uart_disconnected");
  bridge.close_input();
  EXPECT_EQ(bridge.exit_status(), 0);
}

// A bridge with a pseudo-terminal connected, its other side playing the board;
// every test ends with the bridge ending cleanly.
class BridgeOnPty : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok());
    ASSERT_TRUE(bridge.ok());
    bridge.command(
        {{"action", "uart_connect"}, {"uart_config", uart_config_json(pty.slave_name())}});
    ASSERT_FALSE(bridge.event_named("uart_connected").is_null());
  }
  void TearDown() override {
    bridge.close_input();
    EXPECT_EQ(bridge.exit_status(), 0);
  }

  PtyPair pty;
  Bridge bridge;
};

// A pseudo-terminal has no modem control lines: changing DTR or RTS is an
// error that says so, and the link stays up.
TEST_F(BridgeOnPty, ControlLinesAPtyCannotDriveAreAnError) {
  bridge.command({{"action", "uart_set_lines"}, {"dtr", false}, {"rts", true}});
  EXPECT_EQ(bridge.next_event(),
            json({{"event", "uart_error"},
                  {"payload", "Hardware lines not updated on " + pty.slave_name() +
                                  ": this port has no modem control lines (Error 25)"}}));
  bridge.command({{"action", "uart_send"}, {"payload", "HELP"}});
  EXPECT_EQ(bridge.next_event().value("event", ""), "uart_tx");
  EXPECT_EQ(pty.board_reads(6), "HELP\r\n");
}

// A board that ends its lines with CR alone: every line gives its reading,
// also where the rows are cut at 512 bytes in the middle of one.
TEST_F(BridgeOnPty, ABoardEndingLinesWithCrGivesEveryReading) {
  ASSERT_TRUE(pty.board_writes("V: 2.10 V\rR: 1486.0 Ohm\r"));
  const json rx = bridge.event_named("uart_rx");
  ASSERT_FALSE(rx.is_null());
  EXPECT_EQ(rx["payload"]["raw"], "V: 2.10 V\rR: 1486.0 Ohm");
  ASSERT_EQ(rx["payload"]["parsed"].size(), 2u);
  EXPECT_EQ(rx["payload"]["parsed"][0]["value"], 2.1);
  EXPECT_EQ(rx["payload"]["parsed"][1]["mode"], "resistance");
  EXPECT_EQ(rx["payload"]["parsed"][1]["value"], 1486.0);

  std::string stream;
  for (int n = 1000; n < 1300; ++n) stream += "I: " + std::to_string(n) + ".5 mA\r";
  ASSERT_TRUE(pty.board_writes(stream));
  std::size_t bytes = 0;
  std::vector<double> values;
  while (bytes < stream.size()) {
    const json e = bridge.event_named("uart_rx");
    ASSERT_FALSE(e.is_null()) << bytes << " of " << stream.size() << " bytes came";
    bytes += e["payload"]["byte_len"].get<std::size_t>();
    for (const auto& m : e["payload"]["parsed"]) values.push_back(m["value"].get<double>());
  }
  ASSERT_EQ(values.size(), 300u);
  for (int n = 1000; n < 1300; ++n) EXPECT_EQ(values[n - 1000], n + 0.5);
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
  bridge.command({{"action", "uart_connect"}, {"uart_config", uart_config_json(hostile_name)}});
  const json refused = bridge.next_event();
  EXPECT_EQ(
      refused.value("payload", ""),
      "Failed to open " + hostile_name + ": Port not found (Check device connection) (Error 2)");

  bridge.command({{"action", "uart_connect"}, {"uart_config", uart_config_json(pty.slave_name())}});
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
  bridge.close_input();
  EXPECT_EQ(bridge.exit_status(), 0);
}

}  // namespace
}  // namespace lumerith
