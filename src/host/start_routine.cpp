#include "host/start_routine.h"

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "host/ending.h"
#include "host/file_rows.h"
#include "host/link_preferences.h"
#include "host/page_commands.h"
#include "host/settings_store.h"
#include "host/user_folders.h"
#include "lumerith/version.h"
#include "publish/publish_feed.h"
#include "session/session_store.h"
#include "session/session_tracker.h"
#include "spine/system.h"

namespace lumerith {
namespace {

constexpr double kMinWidth = 920;
constexpr double kMinHeight = 620;

class ProcessExit final : public LoopControl {
 public:
  void exit(int status) override { exit_process(status); }
};

std::uint32_t scaled(double logical, double scale) {
  const double physical = logical * scale;
  return physical > 0 ? static_cast<std::uint32_t>(physical) : 0;
}

}  // namespace

WindowSpec workbench_window_spec(const ScreenInfo& screen, const nlohmann::json& settings,
                                 std::vector<ScreenArea> screens) {
  WindowSpec spec;
  spec.title = kWindowTitle;
  spec.min_width = scaled(kMinWidth, screen.scale_factor);
  spec.min_height = scaled(kMinHeight, screen.scale_factor);
  spec.icon_sizes = {64, 256};  // the window's and the taskbar's
  spec.dark_frame = true;
  spec.resizable = true;
  spec.decorated = true;
  if (screens.empty()) screens.push_back({screen.left, screen.top, screen.width, screen.height});
  // The computed geometry is what un-maximising gives when nothing is saved.
  const RestoredWindow restored =
      restore_window(initial_window_geometry(screen.width, screen.height, screen.left, screen.top,
                                             screen.scale_factor),
                     saved_window(settings), spec.min_width, spec.min_height, screens);
  spec.geometry = restored.geometry;
  spec.maximised = restored.maximised;
  spec.fullscreen = restored.fullscreen;
  return spec;
}

WorkbenchLoop::WorkbenchLoop(LoopContext context, LoopControl& control, double scale_factor)
    : context_(std::move(context)), control_(control), last_scale_(scale_factor) {}

void WorkbenchLoop::deliver(AppEvent event) {
  handle_loop_event(context_, loop_event::User{std::move(event)}, control_);
}

void WorkbenchLoop::close_requested() {
  handle_loop_event(context_, loop_event::CloseRequested{}, control_);
}

void WorkbenchLoop::window_configured(std::uint32_t width, std::uint32_t height) {
  // A move reports too, with the size unchanged.
  if (width == last_width_ && height == last_height_) return;
  last_width_ = width;
  last_height_ = height;
  handle_loop_event(context_, loop_event::Resized{width, height}, control_);
}

void WorkbenchLoop::window_placed(const WindowPlacement& now) {
  if (context_.settings) context_.settings->merge(window_setting(now));
}

void WorkbenchLoop::scale_may_have_changed() {
  const HostWindow& window = *context_.window;
  const double scale = window.scale_factor();
  if (scale == last_scale_) return;
  last_scale_ = scale;
  handle_loop_event(
      context_, loop_event::ScaleFactorChanged{scale, window.inner_width(), window.inner_height()},
      control_);
}

std::string desktop_sessions_path() {
  return xdg_folder("XDG_DATA_HOME", ".local/share") + "/lumerith-workbench/sessions.sqlite3";
}

SessionStoreOptions session_store_options() {
  SessionStoreOptions options;
  options.format = {kReadingsHeader, &reading_row};
  return options;
}

PublisherOptions publisher_options() {
  PublisherOptions options;
  options.version = kVersion;
  return options;
}

LoopControl& process_exit() {
  static ProcessExit control;
  return control;
}

int run_start_routine(StartPlatform& platform, std::string_view page_html,
                      const HarnessHooks& hooks, LoopControl& control, std::ostream& errors) {
  // 1. The event loop, and the proxy that wakes it.
  auto sink = platform.open_loop();
  if (!sink.ok()) {
    errors << "Failed to create application window: " << sink.error() << '\n';
    return 1;
  }
  EventProxy events(std::move(sink).value());
  // A signal ends the program as exit_app does, through the loop; the guard
  // ends it in the loop's place if the loop does not get to it in time.
  struct Holdings {
    std::mutex mutex;
    std::function<void()> release_serial_ports;
    FileRecorder* files = nullptr;
    Sender<SessionCommand> sessions;
    const SettingsStore* settings = nullptr;
  };
  auto holdings = std::make_shared<Holdings>();
  const EndingGuard guard([holdings] {
    std::lock_guard lock(holdings->mutex);
    end_at_once(holdings->release_serial_ports,
                holdings->files ? &holdings->files->open_files() : nullptr, holdings->sessions,
                holdings->settings);
  });
  watch_ending_signals(events, guard);

  // The settings, read once: the window's size and place come from them.
  std::optional<SettingsStore> settings;
  if (SettingsFiles* settings_files = platform.settings_files()) {
    settings.emplace(platform.settings_path(), *settings_files, events);
  }
  SettingsStore* kept = settings ? &*settings : nullptr;

  // 2, 3. The primary screen, and the restored size and place on it.
  const ScreenInfo screen = platform.primary_screen();
  const WindowSpec spec = workbench_window_spec(
      screen, kept ? kept->values() : nlohmann::json::object(), platform.screens());

  // 6, 7. The workers, before the web view exists: the page context holds
  // their queues.
  LoopContext loop_context;
  loop_context.ble_commands = platform.start_ble_worker(events);
  loop_context.uart_commands = platform.start_uart_worker(events);
  loop_context.screen_width = screen.width;
  loop_context.screen_height = screen.height;
  loop_context.release_serial_ports = [&platform] { platform.release_serial_ports(); };
  loop_context.session_commands =
      start_session_store(platform.session_storage(), events, session_store_options());
  PublisherOptions publisher = publisher_options();
  publisher.secrets = platform.secret_store();
  const Sender<PublishCommand> publish_commands =
      start_publisher(platform.broker_client(), events, std::move(publisher));
  loop_context.settings = kept;
  // The workers start with it on.
  if (kept && !auto_reconnect_of(kept->values())) {
    set_auto_reconnect(loop_context.ble_commands, loop_context.uart_commands, false);
  }

  // 8. The page context, then the web view with the page, before the window:
  // the web process takes longer to start than the window to build, so it
  // starts first. Nothing the page sends is handled before the loop runs.
  // The window comes after the page context; ui_ready reads it once it is there.
  auto made_window = std::make_shared<const HostWindow*>(nullptr);
  const auto window_now = [made_window]() -> std::optional<WindowNow> {
    const HostWindow* window = *made_window;
    if (!window) return std::nullopt;
    return WindowNow{window->inner_width(), window->inner_height(), window->scale_factor(),
                     window->is_fullscreen()};
  };
  const PageContext page_context{.events = events,
                                 .ble_commands = loop_context.ble_commands,
                                 .uart_commands = loop_context.uart_commands,
                                 .initial_scale_factor = screen.scale_factor,
                                 .screen_width = screen.width,
                                 .screen_height = screen.height,
                                 .window_now = window_now,
                                 .session_commands = loop_context.session_commands,
                                 .publish_commands = publish_commands,
                                 .settings = kept};
  PageViewSpec view;
  view.html = page_html;
  view.on_page_message = [page_context, observe = hooks.on_page_message](std::string_view text) {
    if (observe) observe(text);
    handle_page_message(page_context, text);
  };
  view.extra_script = hooks.extra_script;
  view.on_harness_message = hooks.on_message;
  loop_context.page = platform.create_page_view(std::move(view));
  if (!loop_context.page) {
    errors << "Error: WebKitWebView could not be created\n";
    return 1;
  }

  // 4, 5. The window, maximised at once; showing it puts the web view in it.
  auto window = platform.create_window(spec);
  if (!window.ok()) {
    errors << "Failed to create application window: " << window.error() << '\n';
    return 1;
  }
  loop_context.window = window.value();
  *made_window = window.value();
  std::optional<FileRecorder> files;
  SessionTracker sessions(loop_context.session_commands, events);
  PublishFeed publishing(publish_commands, events);
  if (FileSystem* file_system = platform.file_system()) {
    HostWindow* host_window = window.value();
    PageView* page = loop_context.page;
    files.emplace(
        events, *file_system, [page](const AppEvent& event) { page->deliver(event); },
        [host_window, kept](FileKind kind, const std::string& suggested,
                            std::function<void(std::string)> chosen) {
          const FileFolder folder =
              kind == FileKind::Recording ? FileFolder::Recordings : FileFolder::Captures;
          host_window->ask_save_path(
              kind == FileKind::Recording ? "Record Readings" : "Capture Console", suggested,
              kept ? remembered_folder(kept->values(), folder) : std::string(),
              [kept, folder, chosen = std::move(chosen)](std::string path) {
                if (kept) kept->merge(folder_setting(folder, path));
                chosen(std::move(path));
              });
        });
    files->keep_sessions(&sessions);
    files->feed_publishing(&publishing);
    loop_context.files = &*files;
    loop_context.file_system = file_system;
  }
  loop_context.events = events;
  {
    std::lock_guard lock(holdings->mutex);
    holdings->release_serial_ports = loop_context.release_serial_ports;
    holdings->files = loop_context.files;
    holdings->sessions = loop_context.session_commands;
    holdings->settings = kept;
  }

  WorkbenchLoop loop(std::move(loop_context), control, screen.scale_factor);
  platform.show_window(loop);
  if (hooks.on_start) hooks.on_start(events);

  // 9. The loop; it ends only through the loop handler's exit.
  platform.run_loop();
  return 0;
}

}  // namespace lumerith
