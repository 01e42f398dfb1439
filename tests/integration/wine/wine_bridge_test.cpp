// lumerith-bridge.exe under Wine, on COM5: Wine's prefix links COM5 to a
// path (LUMERITH_WINE_BOARD) that each test points at its own pseudo-terminal,
// whose master plays the board. scripts/run-windows-tests.sh prepares the
// prefix and its Wine server and sets the variables; without them the tests
// are skipped.
//
// Wine's SetupAPI has no COM-port interfaces for such ports, so the list
// comes from SERIALCOMM alone; the friendly-name rules are unit-tested.
//
// Not here, because Wine cannot show them:
// - Exclusive use: Wine does not enforce CreateFileW's share mode 0, so a
//   second opener of COM5 succeeds; exclusivity is tested on Linux only
//   (tests/integration/uart).
// - Unplugging: when the board's end of the pseudo-terminal closes, Wine's
//   ReadFile keeps succeeding with 0 bytes after each time-out instead of
//   failing, so the ReadFile error and its uart_disconnected cannot be
//   provoked; the Linux pty tests and the worker's unit tests cover them.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/pty_pair.h"
#include "support/uart_config_json.h"

namespace lumerith {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::ChildProcess;
using testing::PortLink;
using testing::PtyPair;

const char* env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

// Points the prefix's COM5 at a pseudo-terminal for the test's lifetime.
class Com5 {
 public:
  explicit Com5(const std::string& board_link) : link_(board_link) {
    pty_ = std::make_unique<PtyPair>();
  }
  ~Com5() { point_at("/dev/null"); }
  bool ok() { return pty_->ok() && point_at(pty_->slave_name()); }
  PtyPair& board() { return *pty_; }

 private:
  bool point_at(const std::string& device) {
    const std::string fresh = link_ + ".new";
    ::unlink(fresh.c_str());
    return ::symlink(device.c_str(), fresh.c_str()) == 0 &&
           std::rename(fresh.c_str(), link_.c_str()) == 0;
  }
  std::string link_;
  std::unique_ptr<PtyPair> pty_;
};

// lumerith-bridge.exe under wine as a child: page commands in, event lines out.
class WineBridge {
 public:
  explicit WineBridge(const std::string& exe)
      : child_(std::vector<std::string>{
            env("LUMERITH_WINE") ? env("LUMERITH_WINE") : "/usr/bin/wine", exe}) {}
  bool ok() const { return child_.started(); }
  pid_t pid() const { return child_.pid(); }

  void command(const json& message) { ASSERT_TRUE(child_.write_line(message.dump())); }

  // The next event of the links, or null once the deadline passes (the
  // sessions' events come from the store's own thread, in their own time).
  // Standard output is binary: a line ends with LF alone.
  json next_event(std::chrono::milliseconds deadline = 10s) {
    while (const auto line = child_.read_line(deadline)) {
      EXPECT_EQ(line->find('\r'), std::string::npos) << *line;
      json event = json::parse(*line, nullptr, false);
      if (!event.value("event", "").starts_with("session_")) return event;
    }
    return nullptr;
  }

  json event_named(const std::string& name, std::chrono::milliseconds deadline = 10s) {
    for (json e = next_event(deadline); !e.is_null(); e = next_event(deadline)) {
      if (e.value("event", "") == name) return e;
    }
    return nullptr;
  }

  void close_input() { child_.close_stdin(); }
  int exit_status() { return child_.wait_exit(10s).value_or(-1); }

 private:
  ChildProcess child_;
};

using testing::uart_config_json;

class WineBridgeOnCom5 : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* exe = env("LUMERITH_WINDOWS_BRIDGE");
    const char* board_link = env("LUMERITH_WINE_BOARD");
    if (!exe || !board_link || !env("WINEPREFIX")) {
      GTEST_SKIP() << "run through scripts/run-windows-tests.sh (make windows)";
    }
    com5_ = std::make_unique<Com5>(board_link);
    ASSERT_TRUE(com5_->ok());
    bridge_ = std::make_unique<WineBridge>(exe);
    ASSERT_TRUE(bridge_->ok());
    ports_ = bridge_->next_event(30s);
    ASSERT_EQ(ports_.value("event", ""), "uart_ports");
  }

  // Connects COM5 with `config` and waits for the answer.
  json connect(const json& config) {
    bridge_->command({{"action", "uart_connect"}, {"uart_config", config}});
    return bridge_->next_event();
  }
  void connect_com5() {
    const json connected = connect(uart_config_json("COM5"));
    ASSERT_EQ(connected.value("event", ""), "uart_connected") << connected.dump();
  }

  PtyPair& board() { return com5_->board(); }
  WineBridge& bridge() { return *bridge_; }

  std::unique_ptr<Com5> com5_;
  std::unique_ptr<WineBridge> bridge_;
  json ports_;
};

TEST_F(WineBridgeOnCom5, PortListShowsCom5FromTheSerialMapInNumberOrder) {
  const json& list = ports_["payload"];
  ASSERT_TRUE(list.is_array());
  EXPECT_NE(std::find(list.begin(), list.end(),
                      json{{"port_name", "COM5"}, {"description", "Serial4 (COM5)"}}),
            list.end())
      << list.dump();
  for (std::size_t i = 1; i < list.size(); ++i) {
    const auto number = [&](std::size_t at) {
      return std::stoul(list[at]["port_name"].get<std::string>().substr(3));
    };
    EXPECT_LT(number(i - 1), number(i)) << list.dump();
  }
  bridge().command({{"action", "uart_list_ports"}});
  EXPECT_EQ(bridge().next_event(), ports_);
}

TEST_F(WineBridgeOnCom5, SettingsReachThePseudoTerminal) {
  struct Case {
    int baud;
    int data_bits;
    const char* parity;
    const char* stop_bits;
    const char* flow;
    speed_t speed;
    bool two_stop, crtscts, xon_xoff;
  } cases[] = {
      {115200, 8, "none", "1", "none", B115200, false, false, false},
      {9600, 7, "EVEN", "2", "xon_xoff", B9600, true, false, true},
      {57600, 9, "odd", "1.50", "hardware", B57600, false, true, false},
      {4800, 4, "space", "2", "rts_cts", B4800, true, true, false},
      {19200, 8, "Mark", "1", "software", B19200, false, false, true},
  };
  for (const auto& c : cases) {
    json config = uart_config_json("COM5");
    config["baud_rate"] = c.baud;
    config["data_bits"] = c.data_bits;
    config["parity"] = c.parity;
    config["stop_bits"] = c.stop_bits;
    config["flow_control"] = c.flow;
    const std::string what = config.dump();
    const json connected = connect(config);
    ASSERT_EQ(connected.value("event", ""), "uart_connected") << what << connected.dump();
    EXPECT_EQ(connected["payload"], config);

    termios t{};
    ASSERT_EQ(::tcgetattr(board().slave(), &t), 0);
    // A pseudo-terminal forces 8 data bits without parity: those are not seen here.
    EXPECT_EQ(::cfgetospeed(&t), c.speed) << what;
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop) << what;
    EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.crtscts) << what;
    EXPECT_EQ((t.c_iflag & IXON) != 0, c.xon_xoff) << what;
    EXPECT_EQ((t.c_iflag & IXOFF) != 0, c.xon_xoff) << what;
    EXPECT_EQ(t.c_cc[VSTART], 0x11) << what;
    EXPECT_EQ(t.c_cc[VSTOP], 0x13) << what;
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u) << what;
  }
}

TEST_F(WineBridgeOnCom5, SendsTextWithItsLineEndingAndHexAsDecoded) {
  connect_com5();
  struct Case {
    json command;
    std::string written, hex;
  } cases[] = {
      {{{"payload", "HELP"}}, "HELP\r\n", "48 45 4C 50 0D 0A"},
      {{{"payload", "<V"}, {"line_ending", "lf"}}, "<V\n", "3C 56 0A"},
      {{{"payload", "<I"}, {"line_ending", "cr"}}, "<I\r", "3C 49 0D"},
      {{{"payload", "x"}, {"line_ending", "CRLF"}}, "x", "78"},
      {{{"payload", "48 65-6C,6c 0x6F"}, {"line_ending", "crlf"}, {"is_hex", true}},
       "Hello",
       "48 65 6C 6C 6F"},
  };
  for (const auto& c : cases) {
    json message = c.command;
    message["action"] = "uart_send";
    bridge().command(message);
    EXPECT_EQ(board().board_reads(c.written.size()), c.written) << message.dump();
    const json tx = bridge().next_event();
    EXPECT_EQ(tx.value("event", ""), "uart_tx") << tx.dump();
    EXPECT_EQ(tx["payload"]["payload"], c.command["payload"]);
    EXPECT_EQ(tx["payload"]["hex"], c.hex);
    EXPECT_EQ(tx["payload"]["byte_len"], c.written.size());
  }

  const std::pair<const char*, const char*> refused[] = {
      {" ", "Empty HEX payload"},
      {"0x", "Empty HEX payload"},
      {"ABC", "HEX payload must have an even number of hex digits (e.g. '48 65 6C 6C 6F')"},
      {"4G", "Invalid HEX byte '4G'"},
  };
  for (const auto& [payload, text] : refused) {
    bridge().command({{"action", "uart_send"}, {"payload", payload}, {"is_hex", true}});
    const json error = bridge().next_event();
    EXPECT_EQ(error, json({{"event", "uart_error"}, {"payload", text}})) << payload;
  }
  // Nothing of the refused payloads reached the board.
  bridge().command({{"action", "uart_send"}, {"payload", "end"}, {"line_ending", "none"}});
  EXPECT_EQ(board().board_reads(3), "end");
}

TEST_F(WineBridgeOnCom5, CutsWhatTheBoardSendsIntoChunks) {
  connect_com5();
  const auto next_rx = [&] {
    const json rx = bridge().next_event();
    EXPECT_EQ(rx.value("event", ""), "uart_rx") << rx.dump();
    return rx["payload"];
  };

  ASSERT_TRUE(board().board_writes("V: 3.30 V\r\n"));
  json rx = next_rx();
  EXPECT_EQ(rx["raw"], "V: 3.30 V");
  EXPECT_EQ(rx["byte_len"], 11);
  EXPECT_EQ(rx["hex"], "56 3A 20 33 2E 33 30 20 56 0D 0A");
  EXPECT_EQ(rx["parsed"][0]["mode"], "voltage");

  ASSERT_TRUE(board().board_writes("V: 1\r\nV: 2\r\n"));
  EXPECT_EQ(next_rx()["raw"], "V: 1");
  EXPECT_EQ(next_rx()["raw"], "V: 2");

  // Without a line feed: 512 bytes at once, the rest once the line stays
  // silent, a read time-out later.
  ASSERT_TRUE(board().board_writes(std::string(600, 'x')));
  EXPECT_EQ(next_rx()["byte_len"], 512);
  const auto silent_since = std::chrono::steady_clock::now();
  rx = next_rx();
  EXPECT_EQ(rx["byte_len"], 88);
  EXPECT_GE(std::chrono::steady_clock::now() - silent_since, 65ms);

  ASSERT_TRUE(board().board_writes("\r\n"));
  rx = next_rx();
  EXPECT_EQ(rx["raw"], "[2 B]");
  EXPECT_EQ(rx["parsed"], json::array());

  bridge().command({{"action", "uart_set_telemetry_sync"}, {"parse_telemetry", false}});
  ASSERT_TRUE(board().board_writes("I: 4.80 mA"));
  rx = next_rx();
  EXPECT_EQ(rx["raw"], "I: 4.80 mA");
  EXPECT_EQ(rx["parsed"], json::array());
}

// The codes are GetLastError's under Wine; the texts name the port as given, trimmed.
TEST_F(WineBridgeOnCom5, OpenFailuresGiveTheirTextsAndCodes) {
  const std::pair<const char*, std::string> cases[] = {
      {"COM9", "Failed to open COM9: Port not found (Check device connection) (Error 2)"},
      {" COM9 ", "Failed to open COM9: Port not found (Check device connection) (Error 2)"},
      {"\\\\.\\COM9",
       "Failed to open \\\\.\\COM9: Port not found (Check device connection) (Error 2)"},
      // A folder cannot be opened as a file.
      {"C:\\windows",
       "Failed to open C:\\windows: Access denied (Port may be in use by another application) "
       "(Error 5)"},
      {"CONOUT$", "Failed to open CONOUT$: Win32 CreateFileW failed (Error 6)"},
      // Opens, but is no communications device.
      {"NUL", "GetCommState failed on NUL (Error 6)"},
      {" \t", "No COM port specified."},
  };
  for (const auto& [name, text] : cases) {
    // A port that never opened was never connected: its error comes alone.
    const json error = connect(uart_config_json(name));
    EXPECT_EQ(error, json({{"event", "uart_error"}, {"payload", text}})) << name;
  }
  bridge().command({{"action", "uart_send"}, {"payload", "HELP"}});
  EXPECT_EQ(bridge().next_event().value("payload", ""),
            "UART is not connected. Open UART Hardware Settings to connect.");
}

TEST_F(WineBridgeOnCom5, BluetoothIsRefusedAndTheSimulatorWorks) {
  bridge().command({{"action", "start_scan"}});
  EXPECT_EQ(bridge().next_event().value("event", ""), "ble_scan_started");
  const json error = bridge().next_event();
  EXPECT_EQ(error.value("event", ""), "ble_error");
  EXPECT_NE(error.value("payload", "").find("no Bluetooth LE link"), std::string::npos);
  EXPECT_EQ(bridge().next_event().value("event", ""), "ble_scan_finished");

  const json board_device = {{"name", "KX-R9"},
                             {"address", "AA:BB:CC:DD:EE:FF"},
                             {"raw_address", 1},
                             {"rssi", -60},
                             {"is_sim", false}};
  bridge().command({{"action", "connect"}, {"device", board_device}});
  EXPECT_EQ(bridge().next_event().value("event", ""), "ble_connecting");
  EXPECT_NE(bridge().next_event().value("payload", "").find("no Bluetooth LE link"),
            std::string::npos);
  EXPECT_EQ(bridge().next_event().value("event", ""), "ble_disconnected");

  json simulator = board_device;
  simulator["is_sim"] = true;
  bridge().command({{"action", "connect"}, {"device", simulator}});
  EXPECT_FALSE(bridge().event_named("ble_connected").is_null());
  const json frame = bridge().event_named("ble_frame");
  EXPECT_FALSE(frame["payload"]["parsed"].empty()) << frame.dump();
}

// End of input, exit_app and Ctrl+C (Wine turns SIGINT into a console
// control event) each end the bridge with status 0.
TEST_F(WineBridgeOnCom5, EndingsExitWithStatusZero) {
  connect_com5();
  bridge().close_input();
  EXPECT_EQ(bridge().exit_status(), 0);

  for (const char* ending : {"exit_app", "SIGINT"}) {
    WineBridge next(env("LUMERITH_WINDOWS_BRIDGE"));
    ASSERT_TRUE(next.ok());
    EXPECT_EQ(next.next_event(30s).value("event", ""), "uart_ports");
    next.command({{"action", "uart_connect"}, {"uart_config", uart_config_json("COM5")}});
    EXPECT_EQ(next.next_event().value("event", ""), "uart_connected") << ending;
    if (std::string(ending) == "exit_app") {
      next.command({{"action", "exit_app"}});
    } else {
      ::kill(next.pid(), SIGINT);
    }
    EXPECT_EQ(next.exit_status(), 0) << ending;
  }
}

}  // namespace
}  // namespace lumerith
