// The real program in a real X session (Xvfb): window, page, channel, close.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "gui_support.h"
#include "spine/text.h"
#include "support/child_process.h"
#include "support/pty_pair.h"
#include "x11_window.h"

namespace lumerith {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::find_program;
using testing::Helper;
using testing::poll_until;
using testing::PtyPair;
using testing::read_text;
using testing::ScopedEnv;
using testing::write_case_script;
using testing::XSession;

const std::string kTitle = "Tarvoni KX-R9 \u2014 Lumerith Workbench";

std::optional<Window> wait_for_window(XSession& x, pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto w = x.find_window(kTitle, pid)) return w;
    std::this_thread::sleep_for(50ms);  // polling the X server, not waiting for a race
  }
  return std::nullopt;
}

std::string uart_connect(const std::string& port) {
  return R"({"action":"uart_connect","uart_config":{"port_name":")" + port +
         R"(","baud_rate":115200,"data_bits":8,"parity":"none","stop_bits":"1",)"
         R"("flow_control":"none","dtr":true,"rts":true}})";
}

// observe.js, and the page asking for the port as soon as it is up.
std::filesystem::path connecting_script(const std::string& port) {
  std::ifstream observe(std::string(SCRIPTS_DIR) + "/observe.js");
  std::stringstream script;
  script << observe.rdbuf()
         << "document.addEventListener('DOMContentLoaded', () => window.ipc.postMessage('"
         << uart_connect(port) << "'));\n";
  const auto path = std::filesystem::temp_directory_path() /
                    ("lumerith-connect-" + std::to_string(::getpid()) + ".js");
  std::ofstream(path) << script.str();
  return path;
}

// Shows what the program said when a check fails.
class Workbench : public ::testing::Test {
 protected:
  void SetUp() override { testing::forget_settings(); }
  void TearDown() override {
    if (HasFailure() && app_)
      std::fprintf(stderr, "program output:\n%s", app_->transcript().c_str());
  }
  ChildProcess& start(std::vector<std::string> argv) {
    app_ = std::make_unique<ChildProcess>(std::move(argv));
    return *app_;
  }
  // The harness with the page opening `port`, once it says it is open; null
  // when it never did.
  ChildProcess* start_connected(const std::string& port) {
    const auto script = connecting_script(port);
    ChildProcess& app = start({HARNESS_PATH, script.string()});
    const bool connected =
        app.started() && app.read_until(R"("event":"uart_connected")", 20s).has_value();
    std::filesystem::remove(script);
    return connected ? &app : nullptr;
  }
  std::unique_ptr<ChildProcess> app_;
};

TEST_F(Workbench, OpensTheTitledWindowAndThePageTalksToTheHost) {
  XSession x;
  ASSERT_TRUE(x.ok()) << "no X display";
  ChildProcess& app = start({HARNESS_PATH, std::string(SCRIPTS_DIR) + "/observe.js"});
  ASSERT_TRUE(app.started());
  EXPECT_TRUE(app.read_until(R"("kind":"loaded")", 20s).has_value());
  EXPECT_TRUE(app.read_until(R"(command {"action":"ui_ready"})", 20s).has_value());
  EXPECT_TRUE(app.read_until(R"("event":"window_info")", 10s).has_value());
  const auto window = wait_for_window(x, app.pid(), 10s);
  ASSERT_TRUE(window.has_value());
  // The frame is asked to be dark; both icons (64 and 256 pixels square) are set.
  EXPECT_EQ(x.text_property(*window, "_GTK_THEME_VARIANT"), "dark");
  std::vector<long> sizes;
  const auto icons = x.cardinals(*window, "_NET_WM_ICON");
  for (std::size_t i = 0; i + 1 < icons.size(); i += 2 + icons[i] * icons[i + 1])
    sizes.push_back(icons[i]);
  EXPECT_EQ(sizes, (std::vector<long>{64, 256}));
}

TEST_F(Workbench, DemoSimulatorClickStreamsReadingsIntoTheMeter) {
  ChildProcess& app = start({HARNESS_PATH, std::string(SCRIPTS_DIR) + "/demo.js"});
  ASSERT_TRUE(app.started());
  EXPECT_TRUE(app.read_until(R"("kind":"loaded","found":true)", 20s).has_value());
  // The click reaches the native side as a connect with the simulator record.
  EXPECT_TRUE(
      app.read_until(
             R"j(command {"action":"connect","device":{"name":"Tarvoni KX-R9 (Demo Simulator)")j",
             10s)
          .has_value());
  // A fresh worker's first two resistance readings, about a second apart.
  const auto first = app.read_until(R"("count":1,)", 10s);
  ASSERT_TRUE(first.has_value());
  EXPECT_NE(first->find(R"("readout":"3093.88")"), std::string::npos) << *first;
  const auto second = app.read_until(R"("count":2,)", 10s);
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(second->find(R"("readout":"3322.38")"), std::string::npos) << *second;
  EXPECT_NE(second->find(R"("min":"3093.9")"), std::string::npos) << *second;
}

TEST_F(Workbench, ShippedProgramClosesWithStatusZeroWithinASecond) {
  XSession x;
  ASSERT_TRUE(x.ok()) << "no X display";
  ChildProcess& app = start({WORKBENCH_PATH});
  ASSERT_TRUE(app.started());
  const auto window = wait_for_window(x, app.pid(), 20s);
  ASSERT_TRUE(window.has_value());
  const auto asked = std::chrono::steady_clock::now();
  x.request_close(*window);
  EXPECT_EQ(app.wait_exit(5s), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
}

TEST_F(Workbench, CloseRequestAndSigtermLeaveAnOpenPortToTheNextOpener) {
  XSession x;
  ASSERT_TRUE(x.ok()) << "no X display";
  for (const bool by_signal : {false, true}) {
    SCOPED_TRACE(by_signal ? "SIGTERM" : "close request");
    PtyPair board;
    ASSERT_TRUE(board.ok());
    ChildProcess* connected = start_connected(board.slave_name());
    ASSERT_TRUE(connected);
    ChildProcess& app = *connected;
    if (by_signal) {
      ::kill(app.pid(), SIGTERM);
    } else {
      const auto window = wait_for_window(x, app.pid(), 10s);
      ASSERT_TRUE(window.has_value());
      x.request_close(*window);
    }
    EXPECT_EQ(app.wait_exit(5s), 0);

    ChildProcess next({BRIDGE_PATH});
    next.write_line(uart_connect(board.slave_name()));
    // The port list it posts as it starts, then the answer.
    auto answer = next.read_line(10s);
    while (answer && answer->starts_with(R"({"event":"uart_ports")")) answer = next.read_line(10s);
    EXPECT_TRUE(answer && answer->starts_with(R"({"event":"uart_connected")"))
        << answer.value_or("");
    next.write_line(R"({"action":"exit_app"})");
    EXPECT_EQ(next.wait_exit(5s), 0);
  }
}

// A user's changes survive a restart: the window's size, the port, the baud
// rate and the mode, kept in a fresh configuration folder. A display of its own
// with a window manager, which maximises the first window and gives it back its
// size as a user's click would.
TEST_F(Workbench, TheSecondStartShowsWhatTheFirstLeft) {
  const std::string xvfb = find_program("Xvfb");
  const std::string openbox = find_program("openbox");
  if (xvfb.empty() || openbox.empty()) GTEST_SKIP() << "needs Xvfb and openbox";
  Helper server(
      {xvfb, "-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"});
  const auto number = server.process().read_line(20s);
  ASSERT_TRUE(number.has_value()) << "Xvfb did not start";
  const ScopedEnv display("DISPLAY", ":" + *number);
  XSession x;
  ASSERT_TRUE(x.ok());
  Helper window_manager({openbox});
  ASSERT_TRUE(poll_until([&] { return x.window_manager_running(); }, 20s)) << "no window manager";

  const auto config =
      std::filesystem::temp_directory_path() / ("lumerith-config-" + std::to_string(::getpid()));
  std::filesystem::remove_all(config);
  const ScopedEnv config_home("XDG_CONFIG_HOME", config.string());
  const std::string script = std::string(SCRIPTS_DIR) + "/remember.js";
  const std::pair restored_size{1100, 700};
  {
    ChildProcess& first = start({HARNESS_PATH, script});
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(first.read_until(R"("kind":"changed")", 20s).has_value());
    const auto window = wait_for_window(x, first.pid(), 10s);
    ASSERT_TRUE(window.has_value());
    ASSERT_TRUE(poll_until([&] { return x.size(*window).first > 1700; }, 10s)) << "not maximised";
    x.set_maximised(*window, false);
    x.resize(*window, restored_size.first, restored_size.second);
    ASSERT_TRUE(poll_until([&] { return x.size(*window) == restored_size; }, 10s));
    // The program hears of the new size before the close, which comes after it.
    x.request_close(*window);
    EXPECT_EQ(first.wait_exit(5s), 0);
  }
  std::ifstream file(config / "lumerith-workbench" / "settings.json");
  ASSERT_TRUE(file) << "no settings file";
  const auto kept = nlohmann::json::parse(file, nullptr, false);
  EXPECT_EQ(kept["window"]["width"], restored_size.first) << kept.dump();
  EXPECT_EQ(kept["window"]["maximised"], false) << kept.dump();

  ChildProcess& second = start({HARNESS_PATH, script});
  ASSERT_TRUE(second.started());
  const auto restored = second.read_until(R"("kind":"restored")", 20s);
  ASSERT_TRUE(restored.has_value());
  const auto shown = nlohmann::json::parse(restored->substr(restored->find('{')));
  EXPECT_EQ(shown["port"], "/dev/ttyLUMERITH9");
  EXPECT_EQ(shown["baud"], 9600);
  EXPECT_EQ(shown["mode"], "capacitance");
  const auto window = wait_for_window(x, second.pid(), 10s);
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(x.size(*window), restored_size);
  x.request_close(*window);
  EXPECT_EQ(second.wait_exit(5s), 0);
  std::filesystem::remove_all(config);
}

// Lines that arrive together reach the page's handler joined into batches;
// texts hostile to a script or to JSON, and bytes that are not UTF-8, come
// through as the board sent them, in order.
TEST_F(Workbench, SerialLinesArrivingTogetherReachThePageIntactAndInOrder) {
  PtyPair board;
  ASSERT_TRUE(board.ok());
  ChildProcess* connected = start_connected(board.slave_name());
  ASSERT_TRUE(connected);
  ChildProcess& app = *connected;

  struct Line {
    std::string sent;
    std::string shown;
  };
  const std::vector<Line> kinds = {
      {"it's \"quoted\" C:\\tmp\\x", "it's \"quoted\" C:\\tmp\\x"},
      {"a\u2028b\u2029c')) alert(1); //", "a\u2028b\u2029c')) alert(1); //"},
      {"</script><b>", "</script><b>"},
      {"\x01tab\there", "\x01tab\there"},
      {"bad \xFF\xFE end", "bad \uFFFD\uFFFD end"},
  };
  std::string burst;
  std::vector<std::string> expected;
  for (int round = 0; round < 40; ++round) {
    for (const Line& line : kinds) {
      burst += line.sent + "\r\n";
      expected.push_back(line.shown);
    }
  }
  ASSERT_TRUE(board.board_writes(burst));
  std::vector<std::string> seen;
  while (seen.size() < expected.size()) {
    const auto report = app.read_until(R"("event":"uart_rx")", 10s);
    if (!report) break;
    seen.push_back(nlohmann::json::parse(report->substr(report->find('{'))).value("raw", ""));
  }
  EXPECT_EQ(seen, expected);
}

// The program's window (a file dialog) titled `title`, once it is up.
std::optional<Window> wait_for_window_titled(XSession& x, const std::string& title, pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto found = x.find_window(title, pid)) return found;
    std::this_thread::sleep_for(50ms);  // polling the X server
  }
  return std::nullopt;
}

// In a save dialog, whose name field has the focus: replaces the suggested name and presses
// Enter, as a user does.
bool choose_file_name(Window dialog, const std::string& name) {
  return std::system(("xdotool windowfocus --sync " + std::to_string(dialog) +
                      " && sleep 0.3 && xdotool key --clearmodifiers ctrl+a && "
                      "xdotool type --delay 20 '" +
                      name + "' && xdotool key Return")
                         .c_str()) == 0;
}

TEST_F(Workbench, RecordAsksWithTheSaveDialogAndTheChosenFileStartsRecording) {
  if (find_program("xdotool").empty()) GTEST_SKIP() << "needs xdotool to type into the dialog";
  XSession x;
  ASSERT_TRUE(x.ok()) << "no X display";
  // A home of its own with no documents folder set up: the dialog offers the home.
  char home_name[] = "/tmp/lumerith-gui-home-XXXXXX";
  ASSERT_TRUE(::mkdtemp(home_name));
  const std::filesystem::path home(home_name);
  ScopedEnv home_env("HOME", home.string());
  ScopedEnv config_env("XDG_CONFIG_HOME", (home / ".config").string());
  ScopedEnv settings_env("GSETTINGS_BACKEND", "memory");  // no session bus to keep them

  ChildProcess& app = start({HARNESS_PATH, std::string(SCRIPTS_DIR) + "/record.js"});
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(app.read_until(R"("kind":"loaded","button":true)", 20s).has_value());
  EXPECT_TRUE(app.read_until(R"(command {"action":"start_recording"})", 10s).has_value());
  const auto dialog = wait_for_window_titled(x, "Record Readings", app.pid());
  ASSERT_TRUE(dialog.has_value()) << "no save dialog";
  for (const auto& entry : std::filesystem::directory_iterator(home)) {
    EXPECT_NE(entry.path().extension(), ".csv")
        << "written before the user chose: " << entry.path();
  }
  ASSERT_TRUE(choose_file_name(*dialog, "gui-readings.csv"));
  const std::string path = (home / "gui-readings.csv").string();
  const auto started = app.read_until(R"("event":"recording_started")", 10s);
  ASSERT_TRUE(started.has_value());
  EXPECT_NE(started->find(R"("path":")" + path + "\""), std::string::npos) << *started;
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  EXPECT_EQ(content.str(), "time,link,mode,value,unit,open,raw\r\n");

  const auto window = wait_for_window(x, app.pid(), 10s);
  ASSERT_TRUE(window.has_value());
  x.request_close(*window);
  EXPECT_EQ(app.wait_exit(5s), 0);
  std::filesystem::remove_all(home);
}

// A day of readings made by a script, imported into a store of the test's own, shows whole in
// the History chart: its span, at most a point per pixel column, the line across the whole
// plot, and the day's statistics as the store counts them and the page writes them; Export
// PNG then writes the chart where the save dialog says.
TEST_F(Workbench, AnImportedDayShowsWholeInTheHistoryChart) {
  char folder_name[] = "/tmp/lumerith-gui-history-XXXXXX";
  ASSERT_TRUE(::mkdtemp(folder_name));
  const std::filesystem::path folder(folder_name);
  ScopedEnv data_env("XDG_DATA_HOME", (folder / "data").string());
  constexpr std::int64_t kStartMs = 1798675200000;  // 2026-12-31T00:00:00Z
  const auto csv = folder / "day.csv";
  const auto made = folder / "made.txt";
  ASSERT_EQ(std::system(("bash '" + std::string(LUMERITH_SOURCE_DIR) +
                         "/scripts/make-long-session.sh' 24 1 " + std::to_string(kStartMs / 1000) +
                         " > '" + csv.string() + "' 2> '" + made.string() + "'")
                            .c_str()),
            0);
  long long count = 0;
  double least = 0, most = 0, mean = 0;
  ASSERT_EQ(std::sscanf(read_text(made).c_str(), "count %lld min %lf max %lf mean %lf", &count,
                        &least, &most, &mean),
            4);
  // Export PNG asks with the save dialog, in a home of the test's own.
  const bool can_type = !find_program("xdotool").empty();
  ScopedEnv home_env("HOME", folder.string());
  ScopedEnv config_env("XDG_CONFIG_HOME", (folder / ".config").string());
  ScopedEnv settings_env("GSETTINGS_BACKEND", "memory");
  XSession x;
  ASSERT_TRUE(x.ok()) << "no X display";
  const auto script = folder / "history.js";
  write_case_script(
      script, "historyCase",
      nlohmann::json{{"csv", csv.string()}, {"pauseMs", 0}, {"exportPng", can_type}}.dump(),
      "history_long.js");

  ChildProcess& app = start({HARNESS_PATH, script.string()});
  ASSERT_TRUE(app.started());
  const auto imported_line = app.read_until(R"("kind":"imported")", 60s);
  ASSERT_TRUE(imported_line.has_value());
  const auto imported = nlohmann::json::parse(imported_line->substr(imported_line->find('{')));
  EXPECT_EQ(imported["imported"]["rows"], 24 * 3600);
  EXPECT_EQ(imported["imported"]["skipped"], nlohmann::json::array());
  const auto shown_line = app.read_until(R"("kind":"shown")", 60s);
  ASSERT_TRUE(shown_line.has_value()) << app.transcript();
  const auto shown = nlohmann::json::parse(shown_line->substr(shown_line->find('{')));
  SCOPED_TRACE(shown.dump(1));

  // The whole day, from its first reading to its last, in the mode it holds.
  const std::int64_t end_ms = kStartMs + (24 * 3600 - 1) * 1000;
  const auto& view = shown["view"];
  EXPECT_EQ(view["session"], imported["imported"]["id"]);
  EXPECT_EQ(view["mode"], "voltage");
  EXPECT_EQ(view["live"], false);
  EXPECT_EQ(view["fromMs"], kStartMs);
  EXPECT_EQ(view["toMs"], end_ms);
  for (const auto* answer : {&shown["first"], &shown["answer"]}) {
    EXPECT_EQ((*answer)["from_ms"], kStartMs);
    EXPECT_EQ((*answer)["to_ms"], end_ms);
  }
  const auto& answer = shown["answer"];
  const int pixels = shown["plotPixels"];
  EXPECT_GT(answer["bucket_ms"].get<std::int64_t>(), 0);
  EXPECT_LE(answer["points"].get<int>(), pixels);
  EXPECT_GE(answer["points"].get<int>(), pixels / 2);
  EXPECT_GT(shown["coverage"].get<double>(), 0.97) << "the line does not cross the whole plot";
  EXPECT_EQ(shown["empty"], true);

  // Open readings count for the session, not for its statistics.
  EXPECT_EQ(answer["stats"]["count"], count);
  EXPECT_EQ(answer["stats"]["min"], least);
  EXPECT_EQ(answer["stats"]["max"], most);
  EXPECT_NEAR(answer["stats"]["mean"].get<double>(), mean, 1e-6);
  char figures[64];
  std::snprintf(figures, sizeof figures, "%lld,%03lld", count / 1000, count % 1000);
  const auto& stats = shown["stats"];
  EXPECT_EQ(stats[0], figures);
  EXPECT_EQ(std::stod(stats[1].get<std::string>()), least);
  EXPECT_EQ(std::stod(stats[2].get<std::string>()), most);
  EXPECT_NEAR(std::stod(stats[3].get<std::string>()), mean, 1e-4);
  const std::string row = shown["rowText"];
  EXPECT_NE(row.find("23:59:59"), std::string::npos) << row;
  EXPECT_NE(row.find("86,400 readings"), std::string::npos) << row;

  // The chart as the page drew it reaches the chosen file byte for byte.
  if (can_type) {
    const auto sent = app.read_until(R"(command {"action":"save_chart_image")", 10s);
    ASSERT_TRUE(sent.has_value());
    const auto png = decode_base64(
        nlohmann::json::parse(sent->substr(sent->find('{')))["png"].get<std::string>());
    ASSERT_TRUE(png.has_value());
    const auto dialog = wait_for_window_titled(x, "Export Chart", app.pid());
    ASSERT_TRUE(dialog.has_value()) << "no save dialog";
    ASSERT_TRUE(choose_file_name(*dialog, "day-chart.png"));
    const auto saved_line = app.read_until(R"("kind":"saved")", 20s);
    ASSERT_TRUE(saved_line.has_value());
    const auto saved = nlohmann::json::parse(saved_line->substr(saved_line->find('{')));
    const std::string path = (folder / "day-chart.png").string();
    EXPECT_EQ(saved["answer"],
              (nlohmann::json{{"event", "chart_saved"}, {"payload", {{"path", path}}}}));
    const std::string written = read_text(path);
    EXPECT_TRUE(written == *png) << written.size() << " bytes written of " << png->size();
    ASSERT_GT(png->size(), 24u);
    EXPECT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1A\n", 8));
    // The IHDR's width: the chart's canvas in device pixels.
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>((*png)[i]); };
    EXPECT_EQ((byte(16) << 24) | (byte(17) << 16) | (byte(18) << 8) | byte(19),
              saved["canvasWidth"].get<int>());
  }

  EXPECT_TRUE(app.read_until(R"("kind":"done")", 10s).has_value());
  EXPECT_TRUE(std::filesystem::exists(folder / "data/lumerith-workbench/sessions.sqlite3"));
  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait_exit(5s), 0);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace lumerith
