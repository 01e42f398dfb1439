#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "host/file_rows.h"
#include "host/record_file.h"
#include "spine/app_event.h"
#include "spine/clock.h"
#include "spine/command_queue.h"
#include "spine/completion.h"
#include "spine/event_proxy.h"

namespace lumerith {

// What the UI thread hands the file writer, in order.
namespace file_cmd {
struct Open {
  FileKind kind = FileKind::Recording;
  std::uint64_t file = 0;
  std::string path;
};
struct Row {
  FileKind kind = FileKind::Recording;
  std::string text;
};
// Writes what is left, syncs and closes the file of this kind, if one is open.
struct Close {
  FileKind kind = FileKind::Recording;
};
// Reports `done` once everything queued before it is handled.
struct Barrier {
  std::shared_ptr<Completion> done;
};
}  // namespace file_cmd

using FileCommand = std::variant<file_cmd::Open, file_cmd::Row, file_cmd::Close, file_cmd::Barrier>;

// The writer hands rows to the file at least this often, and makes them
// survive a power loss as often: a crash costs at most this much.
inline constexpr std::chrono::milliseconds kFileSyncInterval{1000};
// While a file is open the writer looks at its queue this often, rather than
// waking for every row of a stream.
inline constexpr std::chrono::milliseconds kFileWriterTick{50};
// More rows than this wait for no tick.
inline constexpr std::size_t kFileWriteBatch = 256 * 1024;

// The writer's loop: opens, writes, syncs and closes the files, and posts
// their started, error and stopped events. Returns when the queue closes.
void run_file_writer(Receiver<FileCommand>& commands, const EventProxy& events, FileSystem& files,
                     Clock& clock);

// Starts the writer on a detached thread; a thread that cannot be started
// stops the program, as for the workers.
Sender<FileCommand> start_file_writer(EventProxy events, FileSystem& files);

// The two files on the UI thread: fed every event as it is delivered, it
// turns readings into rows and console rows into lines for whichever file is
// recording, and leaves the file work to the writer.
class FileRecorder {
 public:
  // Asks the user where to save; calls `chosen` on the UI thread with the
  // path, or never when the user cancels.
  using AskPath = std::function<void(FileKind kind, const std::string& suggested_name,
                                     std::function<void(std::string)> chosen)>;

  // Without `ask_path`, a start without a path is an error.
  FileRecorder(
      EventProxy events, Sender<FileCommand> writer, AskPath ask_path = {},
      std::function<EventInstant()> now = [] { return std::chrono::system_clock::now(); });

  // Takes a file command (true: it is not for the page) or rows from an event.
  bool take(const AppEvent& event);

  // The ending: both files written out and closed; `done` is reported once
  // the writer has.
  void close_all(const std::shared_ptr<Completion>& done);

  // "lumerith-readings-20261231-101112.csv", from the local time.
  static std::string suggested_name(FileKind kind, EventInstant now);

 private:
  struct Slot {
    std::uint64_t file = 0;  // the file asked for and not stopped yet; 0 for none
    bool started = false;    // its started event has gone by: rows from here on
  };
  Slot& slot(FileKind kind) { return kind == FileKind::Recording ? recording_ : capture_; }
  void start(FileKind kind, std::string path);
  void stop(FileKind kind);
  void follow_file_events(const AppEvent& event);
  void send(FileCommand command) { (void)writer_.send(std::move(command)); }

  EventProxy events_;
  Sender<FileCommand> writer_;
  AskPath ask_path_;
  std::function<EventInstant()> now_;
  FileRows rows_;
  std::vector<std::string> readings_;
  Slot recording_;
  Slot capture_;
  std::uint64_t last_file_ = 0;
  bool ended_ = false;
};

}  // namespace lumerith
