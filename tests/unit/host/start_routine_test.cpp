/*
 * Drives run_start_routine with fakes in place of the platform, the window, the page and the
 * loop's exit, and checks the order of the steps and what they are given. FakePlatform notes a
 * step's name on entry and keeps the specifications it was handed and the receiving ends of the
 * workers' queues, so a test can read the commands sent to them. A test that needs a running loop
 * sets session, which run_loop calls on the loop given to show_window.
 */
#include "host/start_routine.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "recording_sink.h"
#include "spine/event_json.h"
#include "unit/host/fake_page.h"

namespace lumerith {
namespace {

class FakeWindow final : public HostWindow {
 public:
  bool is_fullscreen() const override { return false; }
  void set_fullscreen(bool) override {}
  std::uint32_t inner_width() const override { return width; }
  std::uint32_t inner_height() const override { return height; }
  double scale_factor() const override { return scale; }
  std::uint32_t width = 0, height = 0;
  double scale = 1.0;
};

using testing::FakePage;

// Notes the exit instead of ending the process. With log pointing at the platform's steps, the
// exit takes its place in the same ordered list.
class FakeControl final : public LoopControl {
 public:
  void exit(int status) override {
    exit_status = status;
    if (log) log->push_back("exit " + std::to_string(status));
  }
  int exit_status = -1;
  std::vector<std::string>* log = nullptr;
};

// Records each step; `session` plays the running loop's part.
class FakePlatform final : public StartPlatform {
 public:
  Result<std::shared_ptr<EventSink>> open_loop() override {
    steps.emplace_back("open_loop");
    // The step is already noted, so a start that fails here still ends with open_loop in its list.
    if (!loop_error.empty()) return Failure{loop_error};
    return std::shared_ptr<EventSink>(sink);
  }
  ScreenInfo primary_screen() override {
    steps.emplace_back("primary_screen");
    return screen;
  }
  Result<HostWindow*> create_window(const WindowSpec& s) override {
    steps.emplace_back("create_window");
    spec = s;
    if (!window_error.empty()) return Failure{window_error};
    return &window;
  }
  Sender<BleCommand> start_ble_worker(EventProxy) override {
    steps.emplace_back("start_ble_worker");
    // No worker runs: the platform holds the receiver, and commands stay in the queue until a test
    // takes them.
    auto [sender, receiver] = make_queue<BleCommand>();
    ble = std::move(receiver);
    return sender;
  }
  Sender<UartCommand> start_uart_worker(EventProxy) override {
    steps.emplace_back("start_uart_worker");
    auto [sender, receiver] = make_queue<UartCommand>();
    uart = std::move(receiver);
    return sender;
  }
  void release_serial_ports() override { steps.emplace_back("release_serial_ports"); }
  PageView* create_page_view(PageViewSpec s) override {
    steps.emplace_back("create_page_view");
    // Kept even when the view then fails; a test plays the page by calling the handlers in it.
    view = std::move(s);
    return page_fails ? nullptr : &page;
  }
  void show_window(WorkbenchLoop& l) override {
    steps.emplace_back("show_window");
    loop = &l;
  }
  void run_loop() override {
    steps.emplace_back("run_loop");
    // Uses the pointer set by show_window, so the window must be shown before a loop with a
    // session runs.
    if (session) session(*loop);
  }

  std::string loop_error, window_error;
  bool page_fails = false;
  ScreenInfo screen{1920, 1080, 0, 0, 1.0};
  std::function<void(WorkbenchLoop&)> session;

  std::vector<std::string> steps;
  std::shared_ptr<testing::RecordingSink> sink = std::make_shared<testing::RecordingSink>();
  WindowSpec spec;
  FakeWindow window;
  FakePage page;
  PageViewSpec view;
  WorkbenchLoop* loop = nullptr;
  Receiver<BleCommand> ble;
  Receiver<UartCommand> uart;
};

struct Outcome {
  int status = -1;
  std::string errors;
};

// Runs one start with a fixed page text and gathers the status and the error text. Tests that do
// not look at the exit leave control null and get a local fake.
Outcome start(FakePlatform& platform, const HarnessHooks& hooks = {},
              LoopControl* control = nullptr) {
  FakeControl unused;
  std::ostringstream errors;
  Outcome r;
  r.status = run_start_routine(platform, "<p>page</p>", hooks, control ? *control : unused, errors);
  r.errors = errors.str();
  return r;
}

TEST(StartRoutine, WorkersStartBeforeThePageContextWhichComesBeforeTheWebViewThenTheWindow) {
  FakePlatform platform;
  platform.screen = {2560, 1440, 0, 0, 1.25};
  std::vector<std::string> observed;
  HarnessHooks hooks;
  hooks.extra_script = "window.harness = 1;";
  // Does nothing itself; it is set so that the view's on_harness_message can be checked.
  hooks.on_message = [&](std::string_view) {};
  hooks.on_page_message = [&](std::string_view text) { observed.emplace_back(text); };
  hooks.on_start = [&](const EventProxy&) { platform.steps.emplace_back("on_start"); };

  const Outcome r = start(platform, hooks);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.errors, "");
  EXPECT_EQ(platform.steps,
            (std::vector<std::string>{"open_loop", "primary_screen", "start_ble_worker",
                                      "start_uart_worker", "create_page_view", "create_window",
                                      "show_window", "on_start", "run_loop"}));
  EXPECT_EQ(platform.view.html, "<p>page</p>");
  EXPECT_EQ(platform.view.extra_script, "window.harness = 1;");
  EXPECT_TRUE(platform.view.on_harness_message);

  // The view's handler reaches both workers and the loop: the context was
  // made with the workers' queues, the primary screen and the window.
  platform.window.width = 2560;
  platform.window.height = 1371;
  platform.window.scale = 1.5;
  // The handler is called after start has returned, so whatever it uses must outlast the routine's
  // own locals. ui_ready leads to ListPorts on the uart queue, stop_scan to StopScan on the ble
  // queue.
  platform.view.on_page_message(R"({"action":"ui_ready"})");
  platform.view.on_page_message(R"({"action":"stop_scan"})");
  EXPECT_EQ(observed,
            (std::vector<std::string>{R"({"action":"ui_ready"})", R"({"action":"stop_scan"})"}));
  EXPECT_TRUE(std::holds_alternative<uart_cmd::ListPorts>(platform.uart.try_receive().value()));
  EXPECT_TRUE(std::holds_alternative<ble_cmd::StopScan>(platform.ble.try_receive().value()));
  // The first two numbers are the screen's, but the scale is the window's 1.5 and not the screen's
  // 1.25, and the size after it is the window's too. The window's values were set after the start,
  // so they are read when the message comes.
  EXPECT_EQ(
      platform.sink->events(),
      (std::vector<std::string>{write_event_json(WindowInfo{2560, 1440, 1.5, 2560, 1371, false}),
                                write_event_json(UserSettings{})}));
}

// The rows fit a window of 82% by 84% of the screen, rounded down, centred and shifted by the
// screen's origin. For 1920 x 1080 that is 1574 x 907, at (1920 - 1574) / 2 = 173 and (1080 - 907)
// / 2 = 86. The least size is 920 x 620 times the scale, so 1150 x 775 at 1.25.
TEST(StartRoutine, WindowSpecComesFromThePrimaryScreen) {
  struct Case {
    ScreenInfo screen;
    WindowGeometry geometry;
    std::uint32_t min_width, min_height;
  } cases[] = {
      {{1920, 1080, 0, 0, 1.0}, {1574, 907, 173, 86}, 920, 620},
      {{2560, 1440, 0, 0, 1.25}, {2099, 1209, 230, 115}, 1150, 775},
      {{3840, 2160, 0, 0, 2.0}, {3148, 1814, 346, 173}, 1840, 1240},
      // A primary monitor whose area starts left of and above (0, 0).
      {{1920, 1080, -100, -40, 1.0}, {1574, 907, 73, 46}, 920, 620},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.screen.width) + " x " + std::to_string(c.screen.height));
    FakePlatform platform;
    platform.screen = c.screen;
    start(platform);
    const WindowSpec& spec = platform.spec;
    EXPECT_EQ(spec.title, "Tarvoni KX-R9 \u2014 Lumerith Workbench");
    EXPECT_EQ(spec.geometry, c.geometry);
    EXPECT_EQ(spec.min_width, c.min_width);
    EXPECT_EQ(spec.min_height, c.min_height);
    EXPECT_EQ(spec.icon_sizes, (std::vector<int>{64, 256}));
    EXPECT_TRUE(spec.dark_frame && spec.resizable && spec.decorated && spec.maximised);
  }
}

TEST(StartRoutine, AFailedStepStopsTheStartWithItsTextAndStatusOne) {
  struct Case {
    const char* name;
    std::function<void(FakePlatform&)> break_it;
    std::string errors;
    std::string last_step;
  } cases[] = {
      {"no loop", [](FakePlatform& p) { p.loop_error = "cannot open display"; },
       "Failed to create application window: cannot open display\n", "open_loop"},
      {"no window", [](FakePlatform& p) { p.window_error = "gtk_window_new failed"; },
       "Failed to create application window: gtk_window_new failed\n", "create_window"},
      {"no web view", [](FakePlatform& p) { p.page_fails = true; },
       "Error: WebKitWebView could not be created\n", "create_page_view"},
  };
  // The page view is made before the window, so the row without a web view ends at
  // create_page_view, while a window that fails does so with the view already made.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform platform;
    c.break_it(platform);
    bool started = false;
    HarnessHooks hooks;
    hooks.on_start = [&](const EventProxy&) { started = true; };
    const Outcome r = start(platform, hooks);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, c.errors);
    EXPECT_EQ(platform.steps.back(), c.last_step);
    EXPECT_FALSE(started);
  }
}

// Seven calls give four scripts: a repeated size and an unchanged scale send nothing, and the
// delivered event goes through after them.
TEST(StartRoutine, LoopTellsThePageOfSizeAndScaleChangesOnlyWhenTheyDiffer) {
  FakePlatform platform;
  platform.screen = {1920, 1080, 0, 0, 1.0};
  platform.session = [&](WorkbenchLoop& loop) {
    loop.window_configured(1574, 907);
    loop.window_configured(1574, 907);  // moved, not resized
    loop.window_configured(1920, 1050);
    // Matches the size configured last, so that the scale change which follows brings no other
    // size.
    platform.window.width = 1920;
    platform.window.height = 1050;
    loop.scale_may_have_changed();  // still the screen's scale
    platform.window.scale = 1.5;
    loop.scale_may_have_changed();
    loop.scale_may_have_changed();
    loop.deliver(BleError{"x"});
  };
  start(platform);
  EXPECT_EQ(platform.page.scripts,
            (std::vector<std::string>{
                delivery_script(WindowInfo{1920, 1080, 1.0, 1574, 907, false}),
                delivery_script(WindowInfo{1920, 1080, 1.0, 1920, 1050, false}),
                delivery_script(WindowInfo{1920, 1080, 1.5, 1920, 1050, false}),
                delivery_script(BleError{"x"}),
            }));
}

TEST(StartRoutine, CloseRequestShutsDownBothWorkersThenReleasesThePortsAndExits) {
  FakePlatform platform;
  FakeControl control;
  control.log = &platform.steps;
  std::vector<std::string> received;
  platform.session = [&](WorkbenchLoop& loop) {
    // Both workers answer as the real ones do, on threads of their own.
    std::thread workers([&] {
      // One thread takes both commands before it reports either done, so a shutdown that waited
      // for one worker before telling the other would get no answer while it waits.
      auto ble = platform.ble.receive();
      auto uart = platform.uart.receive();
      // done points at the completion inside the received command, or is null after a failed
      // receive or another command, so ble and uart must live until it is reported.
      for (const std::shared_ptr<Completion>* done :
           {ble.ok() && std::holds_alternative<ble_cmd::Shutdown>(ble.value())
                ? &std::get<ble_cmd::Shutdown>(ble.value()).done
                : nullptr,
            uart.ok() && std::holds_alternative<uart_cmd::Shutdown>(uart.value())
                ? &std::get<uart_cmd::Shutdown>(uart.value()).done
                : nullptr}) {
        received.push_back(done ? "shutdown" : "other");
        if (done) report_done(*done);
      }
    });
    loop.close_requested();
    // Joined before the session returns: the thread writes received, which the test reads after
    // the start, and destroying a joinable thread would end the program.
    workers.join();
  };
  start(platform, {}, &control);
  EXPECT_EQ(received, (std::vector<std::string>{"shutdown", "shutdown"}));
  // Guards the end() - 3 below against a shorter list.
  ASSERT_GE(platform.steps.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(platform.steps.end() - 3, platform.steps.end()),
            (std::vector<std::string>{"run_loop", "release_serial_ports", "exit 0"}));
}

}  // namespace
}  // namespace lumerith
