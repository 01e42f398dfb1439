// The page's layout in the program's own web view, the way a person sees it: for
// each window size an X server whose screen fits the maximised window exactly, a
// window manager, and one program that layout_table.js takes through the page's
// states; a serial port under a long by-id name is a pseudo-terminal reached
// through a symlink.
//
// LUMERITH_LAYOUT_SHOTS=DIR also writes a screenshot of every state to DIR, the
// script pausing for each (docs/screenshots/ holds those at 920 x 620 and 1366 x 768).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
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
using testing::find_program;
using testing::Helper;
using testing::poll_until;
using testing::PtyPair;
using testing::ScopedEnv;
using testing::write_case_script;
using testing::XSession;

// Openbox's title bar above a maximised window: the screen is that much taller than the page.
constexpr int kTitleBar = 21;
const std::string kLongPortName = "usb-Bench_USB_UART_A50285BI-if00-port0";
const std::set<std::string> kStates = {
    "nothing connected", "simulator streaming", "serial port connected", "recording and capturing",
    "every pane width",  "UART settings open",  "History open",          "full screen"};

struct PageSize {
  int width;
  int height;
};

std::string size_name(const PageSize& size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}
std::string name_of(const ::testing::TestParamInfo<PageSize>& info) {
  return size_name(info.param);
}

class LayoutTable : public ::testing::TestWithParam<PageSize> {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/lumerith-layout-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder));
    folder_ = folder;
    testing::forget_settings();
  }
  void TearDown() override {
    if (HasFailure() && app_)
      std::fprintf(stderr, "program output:\n%s", app_->transcript().c_str());
    app_.reset();
    std::filesystem::remove_all(folder_);
  }

  // The port as a by-id path leading to the pseudo-terminal.
  std::string long_port_name(const PtyPair& board) {
    const auto by_id = folder_ / "dev/serial/by-id";
    std::filesystem::create_directories(by_id);
    std::filesystem::create_symlink(board.slave_name(), by_id / kLongPortName);
    return (by_id / kLongPortName).string();
  }

  std::filesystem::path script_for(const PageSize& size, const std::string& port, bool pauses) {
    const nlohmann::json layout_case = {
        {"width", size.width},
        {"height", size.height},
        {"port", port},
        {"recordPath", (folder_ / "readings.csv").string()},
        {"capturePath", (folder_ / "consoles.txt").string()},
        {"pauseMs", pauses ? 1500 : 0},
    };
    const auto path = folder_ / "layout.js";
    write_case_script(path, "layoutCase", layout_case.dump(), "layout_table.js");
    return path;
  }

  std::filesystem::path folder_;
  std::unique_ptr<ChildProcess> app_;
};

TEST_P(LayoutTable, EveryControlShowsWholeInItsPlaceInEveryState) {
  const PageSize size = GetParam();
  const std::string xvfb = find_program("Xvfb");
  const std::string openbox = find_program("openbox");
  if (xvfb.empty() || openbox.empty()) GTEST_SKIP() << "needs Xvfb and openbox";
  const char* shots = std::getenv("LUMERITH_LAYOUT_SHOTS");

  // A display of its own, sized for this page; Xvfb writes the number it took.
  const std::string screen =
      std::to_string(size.width) + "x" + std::to_string(size.height + kTitleBar) + "x24";
  Helper server({xvfb, "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"});
  const auto number = server.process().read_line(20s);
  ASSERT_TRUE(number.has_value()) << "Xvfb did not start";
  ScopedEnv display("DISPLAY", ":" + *number);
  // The locale of many servers and containers, which names no language: the page must
  // work under it as under any other.
  ScopedEnv locale("LC_ALL", "C.UTF-8");
  XSession x;
  ASSERT_TRUE(x.ok());
  Helper window_manager({openbox});
  ASSERT_TRUE(poll_until([&] { return x.window_manager_running(); }, 20s)) << "no window manager";

  PtyPair board;
  ASSERT_TRUE(board.ok());
  const auto script = script_for(size, long_port_name(board), shots != nullptr);
  app_ = std::make_unique<ChildProcess>(std::vector<std::string>{HARNESS_PATH, script.string()});
  ASSERT_TRUE(app_->started());

  std::set<std::string> checked;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const auto line = app_->read_until("report ", std::max(left, 1ms));
    ASSERT_TRUE(line.has_value()) << "the table did not finish; states checked: " << checked.size();
    const auto report = nlohmann::json::parse(line->substr(line->find('{')));
    const std::string kind = report.value("kind", "");
    if (kind == "sized") {
      EXPECT_EQ(report["viewport"], nlohmann::json::array({size.width, size.height}))
          << "the maximised window's page is not the size asked for";
    } else if (kind == "layout") {
      const std::string state = report["state"];
      checked.insert(state);
      EXPECT_GT(report.value("checked", 0), state == "every pane width" ? 0 : 20) << state;
      EXPECT_TRUE(report["problems"].empty())
          << state << " at " << report["viewport"].dump() << ":\n"
          << report["problems"].dump(1);
      if (shots && state != "every pane width") {
        std::string file = state;
        std::replace(file.begin(), file.end(), ' ', '-');
        const std::string out = std::string(shots) + "/" + size_name(size) + "-" + file + ".png";
        EXPECT_EQ(std::system(("import -window root '" + out + "'").c_str()), 0) << out;
      }
    } else if (kind == "places") {
      EXPECT_TRUE(report["moved"].empty())
          << "command bar moved from " << report["from"] << " to " << report["to"] << ":\n"
          << report["moved"].dump(1);
    } else if (kind == "failed") {
      FAIL() << report["error"];
    } else if (kind == "done") {
      break;
    }
  }
  EXPECT_EQ(checked, kStates);
  // Before its display goes; with both files and both links open.
  ::kill(app_->pid(), SIGTERM);
  EXPECT_EQ(app_->wait_exit(5s), 0);
}

// The smallest window the program allows, the common laptop and desktop screens, a large one.
INSTANTIATE_TEST_SUITE_P(Sizes, LayoutTable,
                         ::testing::Values(PageSize{920, 620}, PageSize{1024, 640},
                                           PageSize{1366, 768}, PageSize{1920, 1080},
                                           PageSize{2560, 1440}),
                         name_of);

}  // namespace
}  // namespace lumerith
