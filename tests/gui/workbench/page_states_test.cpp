// The real program with a serial board on a pty as its only link: what a mode tab sends the
// board, what the meter then shows, and the window size the page is told at its start.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "gui_support.h"
#include "support/child_process.h"
#include "support/pty_pair.h"
#include "x11_window.h"

namespace lumerith {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::PtyPair;

// mode_tab_uart.js, told which port to open.
std::filesystem::path mode_tab_script(const std::string& port) {
  std::ifstream body(std::string(SCRIPTS_DIR) + "/mode_tab_uart.js");
  std::stringstream script;
  script << "window.__boardPort = " << nlohmann::json(port).dump() << ";\n" << body.rdbuf();
  const auto path = std::filesystem::temp_directory_path() /
                    ("lumerith-mode-tab-" + std::to_string(::getpid()) + ".js");
  std::ofstream(path) << script.str();
  return path;
}

// The JSON a report line carries after its "report " word.
nlohmann::json report_of(const std::string& line) {
  return nlohmann::json::parse(line.substr(line.find('{')));
}

// Xlib's own view of a top-level window's size, in pixels.
std::pair<int, int> x_window_size(Window window) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return {0, 0};
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, window, &attributes);
  XCloseDisplay(display);
  return {attributes.width, attributes.height};
}

class PageStates : public ::testing::Test {
 protected:
  void SetUp() override { testing::forget_settings(); }
  void TearDown() override {
    if (HasFailure() && app_)
      std::fprintf(stderr, "program output:\n%s", app_->transcript().c_str());
  }
  std::unique_ptr<ChildProcess> app_;
};

TEST_F(PageStates, PageIsToldTheWindowSizeAndAModeTabAsksTheSerialBoardForItsMode) {
  testing::XSession x;
  ASSERT_TRUE(x.ok()) << "no X display";
  PtyPair board;
  ASSERT_TRUE(board.ok());
  const auto script = mode_tab_script(board.slave_name());
  app_ = std::make_unique<ChildProcess>(std::vector<std::string>{HARNESS_PATH, script.string()});
  ChildProcess& app = *app_;
  ASSERT_TRUE(app.started());

  // At its start the page is told the window's size, not the screen's: under Xvfb without a
  // window manager the window is not maximised and keeps its restored size.
  const auto info = app.read_until(R"("kind":"window_info")", 20s);
  ASSERT_TRUE(info.has_value());
  const bool connected = app.read_until(R"("event":"uart_connected")", 20s).has_value();
  std::filesystem::remove(script);
  ASSERT_TRUE(connected);
  std::optional<Window> window;
  for (int i = 0; i < 200 && !window; ++i) {
    window = x.find_window("Tarvoni KX-R9 \u2014 Lumerith Workbench", app.pid());
    if (!window) std::this_thread::sleep_for(50ms);  // polling the X server
  }
  ASSERT_TRUE(window.has_value());
  const auto [width, height] = x_window_size(*window);
  const nlohmann::json reported = report_of(*info);
  EXPECT_EQ(reported.value("win_width", 0), width) << *info;
  EXPECT_EQ(reported.value("win_height", 0), height) << *info;
  EXPECT_NE(reported.value("win_width", 0), reported.value("screen_width", 0)) << *info;

  // The board's first reading shows; the script then clicks the Current tab, and the board
  // gets the mode's head with the console's line ending, as the quick chip sends it.
  ASSERT_TRUE(board.board_writes("V: 3.30 V\r\n"));
  const auto first = app.read_until(R"("kind":"meter")", 10s);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(report_of(*first).value("readout", ""), "3.30 V") << *first;
  EXPECT_EQ(board.board_reads(4, 10s), "<I\r\n");
  const auto sent = app.read_until(R"(command {"action":"uart_send")", 5s);
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(*sent,
            R"(command {"action":"uart_send","payload":"<I","line_ending":"crlf","is_hex":false})");
  const auto row = app.read_until(R"("kind":"tx_row")", 10s);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(report_of(*row).value("message", ""), "UART => <I") << *row;
  EXPECT_EQ(report_of(*row).value("direction", ""), "TX") << *row;

  // A line the board sent before it switched leaves the chosen mode waiting; its answer shows.
  ASSERT_TRUE(board.board_writes("V: 3.31 V\r\n"));
  const auto late = app.read_until(R"("kind":"meter")", 10s);
  ASSERT_TRUE(late.has_value());
  EXPECT_EQ(report_of(*late).value("mode", ""), "current") << *late;
  EXPECT_EQ(report_of(*late).value("readout", ""), "---.- mA") << *late;
  ASSERT_TRUE(board.board_writes("I: 4.80 mA\r\n"));
  const auto answer = app.read_until(R"("kind":"meter")", 10s);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(report_of(*answer).value("mode", ""), "current") << *answer;
  EXPECT_EQ(report_of(*answer).value("readout", ""), "4.80 mA") << *answer;
  EXPECT_EQ(app.transcript().find(R"("action":"set_mode")"), std::string::npos);

  x.request_close(*window);
  EXPECT_EQ(app.wait_exit(5s), 0);
}

}  // namespace
}  // namespace lumerith
