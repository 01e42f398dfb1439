#include "host/file_recorder.h"

#include <array>
#include <cstdio>
#include <ctime>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "spine/overloaded.h"
#include "spine/system.h"

namespace lumerith {
namespace {

const char* kind_word(FileKind kind) {
  return kind == FileKind::Recording ? "Recording" : "Capture";
}

AppEvent started_event(FileKind kind, std::string path, std::uint64_t file) {
  if (kind == FileKind::Recording) return RecordingStarted{std::move(path), file};
  return CaptureStarted{std::move(path), file};
}

AppEvent stopped_event(FileKind kind, std::string path, std::uint64_t rows, std::uint64_t file) {
  if (kind == FileKind::Recording) return RecordingStopped{std::move(path), rows, file};
  return CaptureStopped{std::move(path), rows, file};
}

AppEvent error_event(FileKind kind, std::string message, std::uint64_t file) {
  if (kind == FileKind::Recording) return RecordingError{std::move(message), file};
  return CaptureError{std::move(message), file};
}

// "Recording stopped: /home/a/r.csv: No space left on device (Error 28)"
std::string failure_text(FileKind kind, std::string_view what, const std::string& path,
                         const FileError& error) {
  return std::string(kind_word(kind)) + " " + std::string(what) + ": " + path + ": " +
         error.message + " (Error " + std::to_string(error.code) + ")";
}

std::size_t index_of(FileKind kind) { return kind == FileKind::Recording ? 0 : 1; }

// One file the writer has open.
struct OpenFile {
  std::unique_ptr<RecordFile> file;
  std::string path;
  std::uint64_t id = 0;
  std::string pending;
  std::vector<std::size_t> row_ends;  // where each pending row ends in `pending`
  std::uint64_t rows = 0;             // rows in the file
  bool unsynced = false;
  Clock::time_point last_sync;
};

class FileWriter {
 public:
  FileWriter(Receiver<FileCommand>& commands, const EventProxy& events, FileSystem& files,
             Clock& clock)
      : commands_(commands), events_(events), files_(files), clock_(clock) {}

  void run() {
    for (;;) {
      if (!any_open()) {
        // Nothing to write: wait for the next command without waking.
        auto command = commands_.receive();
        if (!command.ok()) return;
        handle(std::move(command).value());
        continue;
      }
      for (;;) {
        auto command = commands_.try_receive();
        if (!command.ok()) {
          if (command.error() == RecvError::Closed) {
            close(FileKind::Recording);
            close(FileKind::Capture);
            return;
          }
          break;
        }
        handle(std::move(command).value());
      }
      keep_up(FileKind::Recording);
      keep_up(FileKind::Capture);
      // A stream's rows gather in the queue meanwhile, and are taken at once.
      if (any_open()) clock_.sleep_for(kFileWriterTick);
    }
  }

 private:
  bool any_open() const { return open_[0] || open_[1]; }

  void post(AppEvent event) { (void)events_.send(std::move(event)); }

  void handle(FileCommand command) {
    std::visit(Overloaded{
                   [&](file_cmd::Open& c) { open(c); },
                   [&](file_cmd::Row& c) { add_row(c.kind, std::move(c.text)); },
                   [&](file_cmd::Close& c) { close(c.kind); },
                   [&](file_cmd::Barrier& c) { report_done(c.done); },
               },
               command);
  }

  void open(file_cmd::Open& command) {
    close(command.kind);
    auto created = files_.create(command.path);
    if (!created.ok()) {
      post(error_event(command.kind,
                       failure_text(command.kind, "not started", command.path, created.error()),
                       command.file));
      return;
    }
    OpenedFile opened = std::move(created).value();
    auto& slot = open_[index_of(command.kind)];
    slot.emplace();
    slot->file = std::move(opened.file);
    slot->path = std::move(opened.path);
    slot->id = command.file;
    slot->last_sync = clock_.now();
    post(started_event(command.kind, slot->path, slot->id));
    if (command.kind == FileKind::Recording) {
      // The header at once: the file shows what it is from its first moment.
      slot->pending.append(kReadingsHeader);
      write_out(command.kind);
    }
  }

  void add_row(FileKind kind, std::string text) {
    auto& slot = open_[index_of(kind)];
    if (!slot) return;  // the file failed, or never opened: its rows go nowhere
    slot->pending.append(text);
    slot->row_ends.push_back(slot->pending.size());
    if (slot->pending.size() >= kFileWriteBatch) write_out(kind);
  }

  // Hands what is pending to the file; false when the file failed and is gone.
  bool write_out(FileKind kind) {
    auto& slot = open_[index_of(kind)];
    if (!slot) return false;
    if (slot->pending.empty()) return true;
    const RecordFile::Written written = slot->file->write(slot->pending);
    std::size_t whole = 0;
    while (whole < slot->row_ends.size() && slot->row_ends[whole] <= written.bytes) ++whole;
    slot->rows += whole;
    if (!written.status.ok()) {
      fail(kind, written.status.error());
      return false;
    }
    slot->pending.clear();
    slot->row_ends.clear();
    slot->unsynced = true;
    return true;
  }

  // Rows leave the queue within a tick and reach the disk within a second.
  void keep_up(FileKind kind) {
    if (!write_out(kind)) return;
    auto& slot = open_[index_of(kind)];
    if (!slot || !slot->unsynced || clock_.now() - slot->last_sync < kFileSyncInterval) return;
    const auto synced = slot->file->sync();
    slot->last_sync = clock_.now();
    slot->unsynced = false;
    if (!synced.ok()) fail(kind, synced.error());
  }

  // The file stops with its error; the other file and the links go on.
  void fail(FileKind kind, const FileError& error) {
    auto& slot = open_[index_of(kind)];
    post(error_event(kind, failure_text(kind, "stopped", slot->path, error), slot->id));
    (void)slot->file->close();
    post(stopped_event(kind, std::move(slot->path), slot->rows, slot->id));
    slot.reset();
  }

  void close(FileKind kind) {
    if (!write_out(kind)) return;
    auto& slot = open_[index_of(kind)];
    if (!slot) return;
    if (slot->unsynced) {
      const auto synced = slot->file->sync();
      if (!synced.ok()) return fail(kind, synced.error());
    }
    const auto closed = slot->file->close();
    if (!closed.ok()) return fail(kind, closed.error());
    post(stopped_event(kind, std::move(slot->path), slot->rows, slot->id));
    slot.reset();
  }

  Receiver<FileCommand>& commands_;
  const EventProxy& events_;
  FileSystem& files_;
  Clock& clock_;
  std::array<std::optional<OpenFile>, 2> open_;
};

}  // namespace

void run_file_writer(Receiver<FileCommand>& commands, const EventProxy& events, FileSystem& files,
                     Clock& clock) {
  FileWriter(commands, events, files, clock).run();
}

Sender<FileCommand> start_file_writer(EventProxy events, FileSystem& files) {
  auto [sender, receiver] = make_queue<FileCommand>();
  try {
    std::thread([&files, r = std::move(receiver), e = std::move(events)]() mutable {
      set_current_thread_name("file-writer");
      run_file_writer(r, e, files, system_clock());
    }).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
    exit_process(1);
  }
  return sender;
}

FileRecorder::FileRecorder(EventProxy events, Sender<FileCommand> writer, AskPath ask_path,
                           std::function<EventInstant()> now)
    : events_(std::move(events)),
      writer_(std::move(writer)),
      ask_path_(std::move(ask_path)),
      now_(std::move(now)) {}

bool FileRecorder::take(const AppEvent& event) {
  if (const auto* start_file = std::get_if<FileStart>(&event)) {
    const FileKind kind = start_file->kind;
    if (ended_) return true;
    if (start_file->path) {
      start(kind, *start_file->path);
    } else if (ask_path_) {
      ask_path_(kind, suggested_name(kind, now_()), [this, kind](std::string path) {
        if (!ended_) start(kind, std::move(path));
      });
    } else {
      (void)events_.send(
          error_event(kind, std::string(kind_word(kind)) + " not started: no path given", 0));
    }
    return true;
  }
  if (const auto* stop_file = std::get_if<FileStop>(&event)) {
    stop(stop_file->kind);
    return true;
  }
  follow_file_events(event);
  if (recording_.started || capture_.started) {
    const EventInstant now = now_();
    if (recording_.started) {
      rows_.add_readings(event, now, readings_);
      for (auto& row : readings_) send(file_cmd::Row{FileKind::Recording, std::move(row)});
      readings_.clear();
    }
    if (capture_.started) {
      std::string line = rows_.capture(event, now);
      if (!line.empty()) send(file_cmd::Row{FileKind::Capture, std::move(line)});
    }
  }
  rows_.follow(event);
  return false;
}

void FileRecorder::close_all(const std::shared_ptr<Completion>& done) {
  ended_ = true;
  stop(FileKind::Recording);
  stop(FileKind::Capture);
  if (!writer_.send(file_cmd::Barrier{done})) report_done(done);
}

std::string FileRecorder::suggested_name(FileKind kind, EventInstant now) {
  const std::tm local = local_time(std::chrono::system_clock::to_time_t(now));
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return kind == FileKind::Recording ? "lumerith-readings-" + std::string(stamp) + ".csv"
                                     : "lumerith-console-" + std::string(stamp) + ".log";
}

void FileRecorder::start(FileKind kind, std::string path) {
  stop(kind);
  Slot& s = slot(kind);
  s.file = ++last_file_;
  s.started = false;
  send(file_cmd::Open{kind, s.file, std::move(path)});
}

void FileRecorder::stop(FileKind kind) {
  Slot& s = slot(kind);
  if (s.file == 0) return;  // nothing to stop
  send(file_cmd::Close{kind});
  s = Slot{};
}

// Rows begin where the page sees the file start and end where the file stops
// for the page, so the page can count them as they come.
void FileRecorder::follow_file_events(const AppEvent& event) {
  std::visit(Overloaded{
                 [&]<FileKind K>(const FileStarted<K>& e) {
                   if (e.file == slot(K).file) slot(K).started = true;
                 },
                 [&]<FileKind K>(const FileStopped<K>& e) {
                   if (e.file == slot(K).file) slot(K) = Slot{};
                 },
                 [&]<FileKind K>(const FileFailed<K>& e) {
                   if (e.file != 0 && e.file == slot(K).file) slot(K) = Slot{};
                 },
                 [](const auto&) {},
             },
             event);
}

}  // namespace lumerith
