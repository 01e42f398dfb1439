#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "host/file_recorder.h"
#include "host/record_file.h"
#include "spine/app_event.h"
#include "spine/clock.h"
#include "spine/command_queue.h"
#include "spine/commands.h"
#include "spine/event_proxy.h"

namespace lumerith {

class SettingsStore;

// The application window as the loop handler sees it (sizes in physical pixels).
class HostWindow {
 public:
  virtual ~HostWindow() = default;
  virtual bool is_fullscreen() const = 0;
  // Borderless full screen on the monitor nearest the window, or back.
  virtual void set_fullscreen(bool on) = 0;
  virtual std::uint32_t inner_width() const = 0;
  virtual std::uint32_t inner_height() const = 0;
  virtual double scale_factor() const = 0;
  // Asks with the desktop's save dialog where a new file goes, suggesting
  // `suggested_name` in `folder` (empty: the user's documents folder); calls
  // `chosen` on the UI thread with the path, never when the user cancels. A
  // window that cannot ask never calls it.
  virtual void ask_save_path(const std::string& /*title*/, const std::string& /*suggested_name*/,
                             const std::string& /*folder*/,
                             std::function<void(std::string)> /*chosen*/) {}
  // The same with the desktop's open dialog, for a file that is there.
  virtual void ask_open_path(const std::string& /*title*/, const std::string& /*folder*/,
                             std::function<void(std::string)> /*chosen*/) {}
};

// The page as the loop handler sees it: events go in without waiting for the page.
class PageView {
 public:
  virtual ~PageView() = default;
  // Hands the event to the page's handler, on its own or joined with the
  // events delivered just before or after it, in order.
  virtual void deliver(const AppEvent& event) = 0;
};

class LoopControl {
 public:
  virtual ~LoopControl() = default;
  // Ends the loop, and with it the process, with this status.
  virtual void exit(int status) = 0;
};

namespace loop_event {
struct Resized {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
struct ScaleFactorChanged {
  double scale_factor = 1.0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
struct CloseRequested {};
struct User {
  AppEvent event;
};
struct Other {};
}  // namespace loop_event

using LoopEvent = std::variant<loop_event::Resized, loop_event::ScaleFactorChanged,
                               loop_event::CloseRequested, loop_event::User, loop_event::Other>;

struct LoopContext {
  Sender<BleCommand> ble_commands;
  Sender<UartCommand> uart_commands;
  HostWindow* window = nullptr;
  PageView* page = nullptr;
  std::uint32_t screen_width = 0;
  std::uint32_t screen_height = 0;
  // What an ending needs besides the queues: the clock its wait for the
  // workers goes by, and the release of serial ports they did not close.
  Clock* clock = &system_clock();
  std::function<void()> release_serial_ports;
  // The recording and capture files, fed every event on its way to the page;
  // none where the program writes no files.
  FileRecorder* files = nullptr;
  // The session store's queue, for the exports and imports whose file the
  // user picks.
  Sender<SessionCommand> session_commands;
  // The user's settings, written at the ending; none where none are kept.
  SettingsStore* settings = nullptr;
  // Where chart images are written; none where the program writes no files.
  FileSystem* file_system = nullptr;
  // Posts the answer of a chart image's write.
  EventProxy events;
};

void send_window_info(PageView& page, std::uint32_t screen_width, std::uint32_t screen_height,
                      double scale_factor, std::uint32_t win_width, std::uint32_t win_height,
                      bool is_fullscreen);

// Ends the program through end_program: Shutdown to both workers, a wait of
// at most kShutdownBound on the UI thread, the release of serial ports, then
// the loop's exit with status 0.
void shut_down(const LoopContext& context, LoopControl& control);

void handle_loop_event(const LoopContext& context, LoopEvent event, LoopControl& control);

}  // namespace lumerith
