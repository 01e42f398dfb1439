#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/file_rows.h"
#include "host/file_writer.h"
#include "host/record_file.h"
#include "publish/publish_feed.h"
#include "session/session_tracker.h"
#include "spine/app_event.h"
#include "spine/clock.h"
#include "spine/completion.h"
#include "spine/event_proxy.h"

namespace lumerith {

// The two files on the UI thread. Every event on its way to the page passes
// through it, in the order the page gets it: readings become rows and console
// rows become lines for whichever file is open, and the stop of a file is
// reported at the place of the stop, so that a file holds exactly what the
// page was given between the file's started and stopped events, and `rows`
// is what the page counted. The disk work is each file's writer's.
class FileRecorder {
 public:
  // Asks the user where to save; calls `chosen` on the UI thread with the
  // path, or never when the user cancels.
  using AskPath = std::function<void(FileKind kind, const std::string& suggested_name,
                                     std::function<void(std::string)> chosen)>;
  // Hands an event to the page, after those handed to it before.
  using Deliver = std::function<void(const AppEvent&)>;

  // Without `ask_path`, a start without a path is an error.
  FileRecorder(
      EventProxy events, FileSystem& files, Deliver deliver, AskPath ask_path = {},
      FileLimits limits = {},
      std::function<EventInstant()> now = [] { return std::chrono::system_clock::now(); });

  // Takes every event before the page does. True when the event is the
  // recorder's (a file command, or a file's own event, which it has delivered
  // with whatever must follow it); false when the caller hands it on.
  bool take(const AppEvent& event);

  // The ending, at its place among the events: both files reported stopped
  // with what the page was given, then written out and closed; `done` is
  // reported once every file is done.
  void close_all(const std::shared_ptr<Completion>& done);

  // Hands every event, as the files see it, to the sessions too, so that
  // they keep exactly the readings a readings file gets; the ending ends them.
  void keep_sessions(SessionTracker* sessions) { sessions_ = sessions; }
  // The same for the publisher, which gets the readings delivered while it publishes.
  void feed_publishing(PublishFeed* publishing) { publishing_ = publishing; }

  // The files not done yet, for an ending that cannot wait for this thread.
  OpenFiles& open_files() { return open_files_; }

  // "lumerith-readings-20261231-101112.csv", from the local time.
  static std::string suggested_name(FileKind kind, EventInstant now);

 private:
  struct Slot {
    std::uint64_t file = 0;  // the file asked for and not stopped yet; 0 for none
    std::shared_ptr<FileWriter> writer;
    bool started = false;    // its started event has gone by: rows from here on
    std::string path;        // as its started event named it
    std::uint64_t rows = 0;  // rows handed to the writer
    std::uint64_t dropped = 0;
  };
  Slot& slot(FileKind kind) { return kind == FileKind::Recording ? recording_ : capture_; }
  void start(FileKind kind, std::string path);
  void stop(FileKind kind);
  bool on_file_event(const AppEvent& event);
  void add_row(FileKind kind, std::string_view row);
  void make_rows(const AppEvent& event);
  void pass(const AppEvent& event);

  EventProxy events_;
  FileSystem& files_;
  Deliver deliver_;
  AskPath ask_path_;
  FileLimits limits_;
  std::function<EventInstant()> now_;
  FileRows rows_;
  std::vector<std::string> readings_;
  Slot recording_;
  Slot capture_;
  // Files asked to stop before their start reached the page: they are
  // reported stopped right after it.
  std::vector<std::uint64_t> stopped_early_;
  // The file asked for last, which the next one opens after.
  std::shared_ptr<FileWriter> last_writer_;
  OpenFiles open_files_;
  SessionTracker* sessions_ = nullptr;
  PublishFeed* publishing_ = nullptr;
  std::uint64_t last_file_ = 0;
  bool ended_ = false;
};

}  // namespace lumerith
