#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "host/loop_handler.h"
#include "host/record_file.h"
#include "host/settings_files.h"
#include "host/window_geometry.h"
#include "host/window_settings.h"
#include "publish/publisher.h"
#include "session/session_storage.h"
#include "session/session_store.h"
#include "spine/command_queue.h"
#include "spine/commands.h"
#include "spine/event_proxy.h"
#include "spine/result.h"

namespace lumerith {

// What a test harness built from the same host code may add; the shipped
// program passes nothing.
struct HarnessHooks {
  std::string extra_script;                          // injected at document start, after window.ipc
  std::function<void(std::string_view)> on_message;  // window.webkit.messageHandlers.harness
  std::function<void(std::string_view)> on_page_message;  // sees each page command first
  std::function<void(const EventProxy&)> on_start;  // given the loop's proxy before the loop runs
};

// The primary screen: the monitor holding the point (0, 0), in physical pixels.
struct ScreenInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t left = 0;
  std::int32_t top = 0;
  double scale_factor = 1.0;  // as reported to the page
};

// The application window to make, in physical pixels.
struct WindowSpec {
  std::string title;
  WindowGeometry geometry;  // default size and outer position: what restoring gives
  std::uint32_t min_width = 0;
  std::uint32_t min_height = 0;
  std::vector<int> icon_sizes;  // each drawn by draw_app_icon
  bool dark_frame = false;
  bool resizable = false;
  bool decorated = false;
  bool maximised = false;
  bool fullscreen = false;
};

inline constexpr std::string_view kWindowTitle = "Tarvoni KX-R9 \u2014 Lumerith Workbench";

// The workbench window on that screen: a minimum of 920 × 620 scaled, dark,
// framed, resizable; the size, place and state the settings saved (see
// restore_window), or the geometry restoring gives and maximised at once.
// `screens` lists every monitor, the primary first; none: the primary alone.
WindowSpec workbench_window_spec(const ScreenInfo& screen, const nlohmann::json& settings = {},
                                 std::vector<ScreenArea> screens = {});

using PageMessageHandler = std::function<void(std::string_view)>;

// The web view to make: the page as text and where its messages go.
struct PageViewSpec {
  std::string_view html;
  PageMessageHandler on_page_message;  // window.ipc.postMessage
  std::string extra_script;            // a harness's; empty for the shipped program
  PageMessageHandler on_harness_message;
};

// The running loop as the platform reports to it, on the UI thread; sizes in
// physical pixels.
class WorkbenchLoop {
 public:
  WorkbenchLoop(LoopContext context, LoopControl& control, double scale_factor);

  // Each event the UI event queue delivers.
  void deliver(AppEvent event);
  void close_requested();
  // The window's inner size after any change of size or place; the page is
  // told only when the size differs from the last one reported.
  void window_configured(std::uint32_t width, std::uint32_t height);
  // The window's scale or the screen's resolution may have changed; the page
  // is told when the window's scale factor differs from the last one.
  void scale_may_have_changed();
  // The window's size, place or state changed: the settings remember it.
  void window_placed(const WindowPlacement& now);

 private:
  LoopContext context_;
  LoopControl& control_;
  std::uint32_t last_width_ = 0;
  std::uint32_t last_height_ = 0;
  double last_scale_;
};

// The outside services the start routine uses, one call per step.
class StartPlatform {
 public:
  virtual ~StartPlatform() = default;
  // The event loop and the sink through which any thread wakes it; the error
  // says why there is none.
  virtual Result<std::shared_ptr<EventSink>> open_loop() = 0;
  virtual ScreenInfo primary_screen() = 0;
  // Every monitor's area; none: only the primary screen is known.
  virtual std::vector<ScreenArea> screens() { return {}; }
  // Where the user's settings are kept, and the files they are kept with;
  // none: the program keeps none.
  virtual std::string settings_path() { return {}; }
  virtual SettingsFiles* settings_files() { return nullptr; }
  // The window as specified, maximised if asked; the error says why not.
  virtual Result<HostWindow*> create_window(const WindowSpec& spec) = 0;
  virtual Sender<BleCommand> start_ble_worker(EventProxy events) = 0;
  virtual Sender<UartCommand> start_uart_worker(EventProxy events) = 0;
  // Gives up any serial port still held open, as an ending's last step
  // before the process exits.
  virtual void release_serial_ports() = 0;
  // Where recording and capture files are made; none: the program writes none.
  virtual FileSystem* file_system() { return nullptr; }
  // Where the sessions are kept; none: in memory.
  virtual StorageOpener session_storage() { return {}; }
  // The MQTT client readings are published with; none: publishing is refused.
  virtual std::shared_ptr<BrokerClient> broker_client() { return nullptr; }
  // Where broker passwords are kept: the desktop's secret store; none, none kept.
  virtual std::shared_ptr<SecretStore> secret_store() { return nullptr; }
  // The web view with the page, loading at once; null when it cannot be made.
  virtual PageView* create_page_view(PageViewSpec spec) = 0;
  // Puts the web view into the window to fill it, routes the window's events
  // and the sink's deliveries to `loop`, and shows the window.
  virtual void show_window(WorkbenchLoop& loop) = 0;
  // Runs the loop; it ends through the loop's control.
  virtual void run_loop() = 0;
};

// $XDG_DATA_HOME/lumerith-workbench/sessions.sqlite3, or under
// ~/.local/share when it is not set (or not absolute).
std::string desktop_sessions_path();

// The store's settings in both programs: its rows are the readings file's.
SessionStoreOptions session_store_options();

// The publisher's settings in both programs: this version in the status.
PublisherOptions publisher_options();

// Ends the process at once with the status: workers may be blocked in a
// system call and are not joined.
LoopControl& process_exit();

// The start routine: event loop (and the watch for ending signals, which end
// through it), the settings, primary screen, workers, page context, web view,
// window, loop, in that order: the web view comes before the window because its web process
// is the slowest part of the start. A failure is written to `errors` and
// returns status 1; otherwise returns only if the loop does (status 0).
int run_start_routine(StartPlatform& platform, std::string_view page_html,
                      const HarnessHooks& hooks, LoopControl& control, std::ostream& errors);

}  // namespace lumerith
