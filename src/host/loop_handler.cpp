/*
 * Acts on one loop event at a time: tells the page the window's size and scale, toggles full
 * screen, asks for files, starts the ending, and delivers the remaining user events to the page.
 * User events pass the file recorder first, which may keep them from going further. A close
 * request and ExitApp both lead to shut_down, which gives end_program its steps. Settings, files
 * and the file system may be null and are checked before use; window, page and clock must be set.
 */
#include "host/loop_handler.h"

#include <chrono>
#include <utility>

#include "host/chart_image.h"
#include "host/ending.h"
#include "host/settings_store.h"

namespace lumerith {
namespace {

// The window stays up while the workers close their links; nothing else
// runs on the UI thread meanwhile.
class LoopEnding final : public EndingSteps {
 public:
  LoopEnding(const LoopContext& context, LoopControl& control)
      : context_(context), control_(control) {}
  void wait_for_workers(const std::shared_ptr<Completion>& workers,
                        Clock::time_point deadline) override {
    (void)workers->wait_until(deadline, *context_.clock);
  }
  void save_settings(const std::shared_ptr<Completion>& settings) override {
    if (context_.settings) {
      context_.settings->flush(settings);
    } else {
      // With no store there is nothing to flush, so the completion is marked done here; otherwise
      // nothing would ever complete it.
      settings->done();
    }
  }
  void close_files(const std::shared_ptr<Completion>& files) override {
    if (context_.files) {
      context_.files->close_all(files);
    } else {
      files->done();
    }
  }
  void release_serial_ports() override {
    if (context_.release_serial_ports) context_.release_serial_ports();
  }
  void exit(int status) override { control_.exit(status); }

 private:
  // Held by reference, so the context and the control must outlive the steps.
  const LoopContext& context_;
  LoopControl& control_;
};

// The user picks the file; a cancelled dialog changes nothing. The dialog
// starts in the folder the last export went to; an import, where readings
// files are recorded.
void ask_session_path(HostWindow& window, const AskSessionPath& ask,
                      const Sender<SessionCommand>& sessions, SettingsStore* settings) {
  const auto folder = [settings](FileFolder kind) {
    return settings ? remembered_folder(settings->values(), kind) : std::string();
  };
  if (ask.is_import) {
    // The callback holds its own copy of the sender, because the dialog may answer after this
    // function has returned. An import leaves the remembered folders as they are.
    window.ask_open_path("Import Readings", folder(FileFolder::Recordings),
                         [sessions](std::string path) {
                           (void)sessions.send(session_cmd::Import{std::move(path)});
                         });
    return;
  }
  // Session 7 is suggested as "lumerith-session-7.csv". The store is captured as a bare pointer,
  // so it must still exist when the user answers.
  window.ask_save_path(
      "Export Session", "lumerith-session-" + std::to_string(ask.id) + ".csv",
      folder(FileFolder::Exports),
      [sessions, settings, id = ask.id, from = ask.from_ms, to = ask.to_ms](std::string path) {
        // The folder is taken from the path first, since the next line moves the path away.
        if (settings) settings->merge(folder_setting(FileFolder::Exports, path));
        (void)sessions.send(session_cmd::Export{id, std::move(path), from, to});
      });
}

// Written where the page said, or where the user picks; a cancelled dialog
// changes nothing.
void save_chart_image(const LoopContext& c, SaveChartImage& save) {
  // Checked before any dialog opens, so the user is not asked for a file that could not be
  // written.
  if (!c.file_system) {
    (void)c.events.send(ExportError{"Chart image not saved: this program writes no files"});
    return;
  }
  if (save.path) {
    write_chart_image_apart(*c.file_system, std::move(*save.path), std::move(save.png), c.events);
    return;
  }
  SettingsStore* settings = c.settings;
  // The image moves into the callback, because `save` belongs to the event being handled and may
  // be gone by the time a path is chosen.
  c.window->ask_save_path(
      "Export Chart", chart_image_name(std::chrono::system_clock::now()),
      settings ? remembered_folder(settings->values(), FileFolder::Exports) : std::string(),
      [files = c.file_system, events = c.events, settings,
       png = std::move(save.png)](std::string path) {
        if (settings) settings->merge(folder_setting(FileFolder::Exports, path));
        write_chart_image_apart(*files, std::move(path), png, events);
      });
}

}  // namespace

void send_window_info(PageView& page, std::uint32_t screen_width, std::uint32_t screen_height,
                      double scale_factor, std::uint32_t win_width, std::uint32_t win_height,
                      bool is_fullscreen) {
  page.deliver(
      WindowInfo{screen_width, screen_height, scale_factor, win_width, win_height, is_fullscreen});
}

void shut_down(const LoopContext& context, LoopControl& control) {
  // Lives on this stack frame for the whole of end_program, which calls back into it.
  LoopEnding steps(context, control);
  end_program(context.ble_commands, context.uart_commands, *context.clock, steps);
}

void handle_loop_event(const LoopContext& c, LoopEvent event, LoopControl& control) {
  HostWindow& window = *c.window;
  PageView& page = *c.page;
  if (auto* resized = std::get_if<loop_event::Resized>(&event)) {
    // A minimised window reports a zero size; nothing to tell the page then.
    if (resized->width != 0 && resized->height != 0) {
      send_window_info(page, c.screen_width, c.screen_height, window.scale_factor(), resized->width,
                       resized->height, window.is_fullscreen());
    }
  } else if (auto* scaled = std::get_if<loop_event::ScaleFactorChanged>(&event)) {
    // The new scale comes from the event itself, not from the window as in the resize case.
    if (scaled->width != 0 && scaled->height != 0) {
      send_window_info(page, c.screen_width, c.screen_height, scaled->scale_factor, scaled->width,
                       scaled->height, window.is_fullscreen());
    }
  } else if (std::holds_alternative<loop_event::CloseRequested>(event)) {
    shut_down(c, control);
  } else if (auto* user = std::get_if<loop_event::User>(&event)) {
    // The recorder sees a user event before anything else does; true means it has dealt with the
    // event, which then does not reach the page.
    if (c.files && c.files->take(user->event)) return;
    if (std::holds_alternative<FileStart>(user->event) ||
        std::holds_alternative<FileStop>(user->event)) {
      return;  // a program without files
    }
    if (std::holds_alternative<ToggleFullscreen>(user->event)) {
      // The info is sent after the switch, with the state and sizes read from the window again
      // rather than assumed.
      window.set_fullscreen(!window.is_fullscreen());
      send_window_info(page, c.screen_width, c.screen_height, window.scale_factor(),
                       window.inner_width(), window.inner_height(), window.is_fullscreen());
    } else if (std::holds_alternative<ExitApp>(user->event)) {
      shut_down(c, control);
    } else if (const auto* ask = std::get_if<AskSessionPath>(&user->event)) {
      ask_session_path(window, *ask, c.session_commands, c.settings);
    } else if (auto* save = std::get_if<SaveChartImage>(&user->event)) {
      // The event was passed by value, so the image and path can be moved out of it.
      save_chart_image(c, *save);
    } else {
      page.deliver(user->event);
    }
  }
}

}  // namespace lumerith
