/*
 * Runs handle_loop_event against a fake window, page, clock and loop control, and checks what each
 * loop event leaves behind. Page deliveries are compared as whole scripts, while the release of
 * the serial ports and the exit go into one shared log, which shows their order. The test holds
 * the receiving ends of the two command queues, so it can play workers that never answer or, by
 * dropping them, workers that are gone.
 */
#include "host/loop_handler.h"

#include <gtest/gtest.h>

#include "host/ending.h"
#include "spine/overloaded.h"
#include "support/fake_clock.h"
#include "unit/host/fake_page.h"

namespace lumerith {
namespace {

// Switching changes the size along with the flag, so a window_info with the new size must have
// been read after the switch.
class FakeWindow final : public HostWindow {
 public:
  bool is_fullscreen() const override { return fullscreen; }
  void set_fullscreen(bool on) override {
    fullscreen = on;
    width = on ? 1920 : 1574;
    height = on ? 1080 : 907;
  }
  std::uint32_t inner_width() const override { return width; }
  std::uint32_t inner_height() const override { return height; }
  double scale_factor() const override { return 1.25; }
  bool fullscreen = false;
  std::uint32_t width = 1574, height = 907;
};

using testing::FakePage;

// Exit only records the call and returns, so a test can look at the state after an ending.
class FakeControl final : public LoopControl {
 public:
  explicit FakeControl(std::vector<std::string>& log) : log_(log) {}
  void exit(int status) override {
    exit_status = status;
    log_.push_back("exit " + std::to_string(status));
  }
  // -1 means that no exit was asked for; the endings here exit with 0.
  int exit_status = -1;

 private:
  std::vector<std::string>& log_;
};

// The context points at the members and its callback captures this, so a Fixture must stay where
// it was built. log is declared before control, which keeps a reference to it.
struct Fixture {
  Fixture() {
    auto [b_tx, b_rx] = make_queue<BleCommand>();
    auto [u_tx, u_rx] = make_queue<UartCommand>();
    // Kept as members because a queue whose receiver is gone counts as a worker that has ended.
    ble = std::move(b_rx);
    uart = std::move(u_rx);
    context = {b_tx,    u_tx, &window, &page,
               1920,    1080, &clock,  [this] { log.push_back("release_serial_ports"); },
               nullptr, {},   nullptr, nullptr,
               {}};
  }
  void handle(LoopEvent e) { handle_loop_event(context, std::move(e), control); }
  // The payload must match to the character, including the order of its members.
  static std::string info(const char* payload) {
    return std::string(
               "window.onBackendEvent && "
               "window.onBackendEvent({\"event\":\"window_info\",\"payload\":") +
           payload + "});";
  }
  std::vector<std::string> log;
  testing::FakeClock clock;
  FakeWindow window;
  FakePage page;
  FakeControl control{log};
  Receiver<BleCommand> ble;
  Receiver<UartCommand> uart;
  LoopContext context;
};

// A resize takes its size from the event and its scale, 1.25, from the window; a scale change
// takes both from the event, hence 2 with 2560 by 1440. One zero dimension is enough to count as
// minimised, as {2.0, 0, 1440} shows, so five events give two scripts.
TEST(LoopHandler, ResizeAndScaleChangeTellThePageUnlessMinimised) {
  Fixture f;
  f.handle(loop_event::Resized{1280, 720});
  f.handle(loop_event::Resized{0, 0});
  f.handle(loop_event::ScaleFactorChanged{2.0, 2560, 1440});
  f.handle(loop_event::ScaleFactorChanged{2.0, 0, 1440});
  f.handle(loop_event::Other{});
  EXPECT_EQ(
      f.page.scripts,
      (std::vector<std::string>{
          Fixture::info(
              R"({"screen_width":1920,"screen_height":1080,"scale_factor":1.25,"win_width":1280,"win_height":720,"is_fullscreen":false})"),
          Fixture::info(
              R"({"screen_width":1920,"screen_height":1080,"scale_factor":2,"win_width":2560,"win_height":1440,"is_fullscreen":false})"),
      }));
  EXPECT_EQ(f.control.exit_status, -1);
}

// The second toggle must bring back 1574 by 907, so each report reflects the window after its own
// switch.
TEST(LoopHandler, ToggleFullscreenSwitchesAndReportsTheNewState) {
  Fixture f;
  f.handle(loop_event::User{ToggleFullscreen{}});
  f.handle(loop_event::User{ToggleFullscreen{}});
  EXPECT_EQ(
      f.page.scripts,
      (std::vector<std::string>{
          Fixture::info(
              R"({"screen_width":1920,"screen_height":1080,"scale_factor":1.25,"win_width":1920,"win_height":1080,"is_fullscreen":true})"),
          Fixture::info(
              R"({"screen_width":1920,"screen_height":1080,"scale_factor":1.25,"win_width":1574,"win_height":907,"is_fullscreen":false})"),
      }));
}

TEST(LoopHandler, OtherUserEventsAreDeliveredToThePage) {
  Fixture f;
  f.handle(loop_event::User{BleError{"x"}});
  EXPECT_EQ(
      f.page.scripts,
      (std::vector<std::string>{
          R"(window.onBackendEvent && window.onBackendEvent({"event":"ble_error","payload":"x"});)"}));
}

// Files that keep nothing.
class DiscardingFiles final : public FileSystem {
  // Reports all bytes as taken and no error, so the recorder sees a disk that keeps up.
  struct Discarding final : RecordFile {
    Written write(std::string_view bytes) override { return {bytes.size(), {}}; }
    Status<FileError> sync() override { return {}; }
    Status<FileError> close() override { return {}; }
  };

 public:
  Result<OpenedFile, FileError> create(const std::string& path) override {
    return OpenedFile{std::make_unique<Discarding>(), path};
  }
};

TEST(LoopHandler, FileCommandsGoToTheFilesNeverToThePageAndAnEndingClosesThem) {
  // With no recorder in the context, both file commands are dropped without a word to the page.
  Fixture without_files;
  without_files.handle(loop_event::User{FileStart{FileKind::Recording, "/r.csv"}});
  without_files.handle(loop_event::User{FileStop{FileKind::Capture}});
  EXPECT_TRUE(without_files.page.scripts.empty());

  Fixture f;
  static DiscardingFiles fs;  // the writer may still open its file once the test is over
  // The proxy is made without a sink, so the test hands in the started event itself further down.
  // The callback uses f, which is declared first and so outlives the recorder.
  FileRecorder files(EventProxy(), fs, [&](const AppEvent& e) { f.page.deliver(e); });
  f.context.files = &files;
  f.handle(loop_event::User{FileStart{FileKind::Capture, "/c.log"}});
  f.handle(loop_event::User{CaptureStarted{"/c.log", 1}});
  f.handle(loop_event::User{BleError{"x"}});
  f.handle(loop_event::CloseRequested{});
  // The started event, the error and the stop at the ending, not the command; the capture
  // holds the rows of the first two.
  ASSERT_EQ(f.page.scripts.size(), 3u);
  // The stop is delivered while CloseRequested is being handled, before handle returns.
  EXPECT_NE(
      f.page.scripts[2].find(R"({"event":"capture_stopped","payload":{"path":"/c.log","rows":2}})"),
      std::string::npos)
      << f.page.scripts[2];
  EXPECT_EQ(f.control.exit_status, 0);
}

// Nothing answers the Shutdowns here, as with workers stuck in a call: the
// ending still comes, at the bound by the loop's clock.
TEST(LoopHandler, CloseAndExitAppEndAfterTheWorkersOrAtTheBound) {
  const struct {
    const char* name;
    LoopEvent event;
    bool workers_gone;
    Clock::duration waited;
  } cases[] = {
      {"close, workers stuck", loop_event::CloseRequested{}, false, kShutdownBound},
      {"exit_app, workers stuck", loop_event::User{ExitApp{}}, false, kShutdownBound},
      {"close, workers gone", loop_event::CloseRequested{}, true, Clock::duration{}},
      {"exit_app, workers gone", loop_event::User{ExitApp{}}, true, Clock::duration{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // Moving a receiver into a local that ends at once closes its queue. Both must go for the
    // ending to have nobody left to wait for.
    if (c.workers_gone) {
      { auto gone = std::move(f.ble); }
      { auto gone = std::move(f.uart); }
    }
    const auto start = f.clock.now();
    f.handle(c.event);
    // The fake clock makes this exact: the full bound with stuck workers, no time at all with
    // none.
    EXPECT_EQ(f.clock.now() - start, c.waited);
    // The ports are released before the exit even when the workers never answered.
    EXPECT_EQ(f.log, (std::vector<std::string>{"release_serial_ports", "exit 0"}));
    EXPECT_TRUE(f.page.scripts.empty());
    if (c.workers_gone) continue;
    // The receivers were moved from in the other cases, so the queues are read only here, where
    // the commands still lie unanswered.
    auto ble = f.ble.try_receive();
    auto uart = f.uart.try_receive();
    ASSERT_TRUE(ble.ok() && std::holds_alternative<ble_cmd::Shutdown>(ble.value()));
    ASSERT_TRUE(uart.ok() && std::holds_alternative<uart_cmd::Shutdown>(uart.value()));
    // Both carry the one completion the ending waited on.
    const auto& done = std::get<ble_cmd::Shutdown>(ble.value()).done;
    ASSERT_TRUE(done);
    EXPECT_EQ(done, std::get<uart_cmd::Shutdown>(uart.value()).done);
    // Still open, so it was the bound that ended the wait and not a worker.
    EXPECT_FALSE(done->is_done());
  }
}

}  // namespace
}  // namespace lumerith
