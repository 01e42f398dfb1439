#include "host/file_recorder.h"

#include <atomic>
#include <utility>

#include "spine/overloaded.h"
#include "spine/system.h"

namespace lumerith {

FileRecorder::FileRecorder(EventProxy events, FileSystem& files, Deliver deliver, AskPath ask_path,
                           FileLimits limits, std::function<EventInstant()> now)
    : events_(std::move(events)),
      files_(files),
      deliver_(std::move(deliver)),
      ask_path_(std::move(ask_path)),
      limits_(limits),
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
      start(kind, "");
    }
    return true;
  }
  if (const auto* stop_file = std::get_if<FileStop>(&event)) {
    stop(stop_file->kind);
    return true;
  }
  if (on_file_event(event)) return true;
  make_rows(event);
  return false;
}

void FileRecorder::close_all(const std::shared_ptr<Completion>& done) {
  ended_ = true;
  stop(FileKind::Recording);
  stop(FileKind::Capture);
  // One party of the ending: done once the files and the sessions both are.
  auto left = std::make_shared<std::atomic<int>>(sessions_ ? 2 : 1);
  const auto one_done = [left, done] {
    if (left->fetch_sub(1) == 1) report_done(done);
  };
  if (sessions_) sessions_->end_all(now_(), one_done);
  open_files_.close_all(one_done);
}

std::string FileRecorder::suggested_name(FileKind kind, EventInstant now) {
  return (kind == FileKind::Recording ? "lumerith-readings-" : "lumerith-console-") +
         file_name_stamp(now) + (kind == FileKind::Recording ? ".csv" : ".log");
}

void FileRecorder::start(FileKind kind, std::string path) {
  stop(kind);
  Slot& s = slot(kind);
  s.file = ++last_file_;
  // Even a path refused at once is answered after the files asked for before it.
  last_writer_ = FileWriter::start(kind, s.file, path.empty() ? path : files_.absolute(path),
                                   files_, events_, last_writer_, limits_);
  s.writer = last_writer_;
  open_files_.add(last_writer_);
}

// Reported here, at its place among the events, with the rows handed to the
// writer; the writer still has to write them out, and says so if it cannot.
void FileRecorder::stop(FileKind kind) {
  Slot& s = slot(kind);
  if (s.file == 0) return;  // nothing to stop
  s.writer->close();
  const Slot stopped = std::exchange(s, Slot{});
  if (!stopped.started) {
    stopped_early_.push_back(stopped.file);
    return;
  }
  if (stopped.dropped > 0) {
    pass(file_error_event(kind,
                          std::string(file_kind_word(kind)) + " stopped: " + stopped.path + ": " +
                              std::to_string(stopped.dropped) +
                              " rows were left out while the disk did not keep up",
                          stopped.file));
  }
  pass(file_stopped_event(kind, stopped.path, stopped.rows, stopped.file));
}

// The writers' events. A stop the recorder reported already is not reported
// again; a file stopped before its start reached the page stops right after.
bool FileRecorder::on_file_event(const AppEvent& event) {
  return std::visit(Overloaded{
                        [&]<FileKind K>(const FileStarted<K>& e) {
                          Slot& s = slot(K);
                          if (e.file == s.file) {
                            s.started = true;
                            s.path = e.path;
                            pass(event);
                          } else if (std::erase(stopped_early_, e.file) > 0) {
                            pass(event);
                            pass(file_stopped_event(K, e.path, 0, e.file));
                          } else {
                            pass(event);
                          }
                          return true;
                        },
                        [&]<FileKind K>(const FileStopped<K>& e) {
                          if (e.file == slot(K).file) {
                            slot(K) = Slot{};
                            pass(event);
                          }
                          return true;
                        },
                        [&]<FileKind K>(const FileFailed<K>& e) {
                          Slot& s = slot(K);
                          // A file that never started is over with its error.
                          if (e.file != 0 && e.file == s.file && !s.started) s = Slot{};
                          std::erase(stopped_early_, e.file);
                          pass(event);
                          return true;
                        },
                        [](const auto&) { return false; },
                    },
                    event);
}

void FileRecorder::add_row(FileKind kind, std::string_view row) {
  Slot& s = slot(kind);
  switch (s.writer->add(row)) {
    case FileWriter::Added::Queued:
      ++s.rows;
      return;
    case FileWriter::Added::Dropped:
      if (s.dropped++ == 0) {
        pass(file_error_event(kind,
                              std::string(file_kind_word(kind)) + " is losing rows: " + s.path +
                                  ": the disk does not keep up; rows are left out until it does",
                              s.file));
      }
      return;
    case FileWriter::Added::Gone:
      return;  // its error and stop are on their way
  }
}

void FileRecorder::make_rows(const AppEvent& event) {
  if (sessions_ || publishing_ || recording_.started || capture_.started) {
    const EventInstant now = now_();
    if (sessions_) sessions_->take(event, now);
    if (publishing_) publishing_->take(event, now);
    if (recording_.started) {
      // Taken out while they are handed on: a row left out may deliver an
      // error, whose rows are made in turn.
      std::vector<std::string> readings = std::move(readings_);
      rows_.add_readings(event, now, readings);
      for (const auto& row : readings) add_row(FileKind::Recording, row);
      readings.clear();
      readings_ = std::move(readings);
    }
    if (capture_.started) {
      const std::string line = rows_.capture(event, now);
      if (!line.empty()) add_row(FileKind::Capture, line);
    }
  }
  rows_.follow(event);
}

// An event the recorder hands to the page itself: its rows first, as for
// every event.
void FileRecorder::pass(const AppEvent& event) {
  make_rows(event);
  if (deliver_) deliver_(event);
}

}  // namespace lumerith
