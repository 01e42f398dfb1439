#include "host/file_writer.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "host/file_rows.h"
#include "spine/detached_thread.h"
#include "spine/system.h"

namespace lumerith {
namespace {

std::string seconds_text(std::chrono::milliseconds bound) {
  const auto ms = bound.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds");
  return std::to_string(ms) + " ms";
}

}  // namespace

AppEvent file_started_event(FileKind kind, std::string path, std::uint64_t file) {
  if (kind == FileKind::Recording) return RecordingStarted{std::move(path), file};
  return CaptureStarted{std::move(path), file};
}

AppEvent file_stopped_event(FileKind kind, std::string path, std::uint64_t rows,
                            std::uint64_t file) {
  if (kind == FileKind::Recording) return RecordingStopped{std::move(path), rows, file};
  return CaptureStopped{std::move(path), rows, file};
}

AppEvent file_error_event(FileKind kind, std::string message, std::uint64_t file) {
  if (kind == FileKind::Recording) return RecordingError{std::move(message), file};
  return CaptureError{std::move(message), file};
}

const char* file_kind_word(FileKind kind) {
  return kind == FileKind::Recording ? "Recording" : "Capture";
}

std::string file_name_stamp(EventInstant now) {
  const std::tm local = local_time(std::chrono::system_clock::to_time_t(now));
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return stamp;
}

std::string file_failure_text(FileKind kind, std::string_view what, std::string_view path,
                              const FileError& error) {
  std::string text = std::string(file_kind_word(kind)) + " " + std::string(what) + ": " +
                     std::string(path) + ": " + error.message;
  if (error.code != 0) text += " (Error " + std::to_string(error.code) + ")";
  return text;
}

struct FileWriter::State {
  State(FileKind kind, std::uint64_t id, std::string path, EventProxy events,
        const FileLimits& limits, Clock& clock)
      : kind(kind),
        id(id),
        path(std::move(path)),
        events(std::move(events)),
        limits(limits),
        clock(clock) {}

  const FileKind kind;
  const std::uint64_t id;
  std::string path;  // as opened, once it is
  const EventProxy events;
  const FileLimits limits;
  Clock& clock;

  std::mutex mutex;
  std::condition_variable changed;
  // Rows not yet taken by the writer, and where each ends in `queued`.
  std::string queued;
  std::vector<std::size_t> row_ends;
  bool closing = false;
  std::vector<std::function<void()>> when_done;
  // Set once the open is answered (started, failed or given up), for the
  // next file, which opens only then.
  bool answered = false;
  std::shared_ptr<State> previous;
  // Closed, failed or given up: rows go nowhere and both threads leave.
  bool over = false;
  bool given_up = false;
  // The deadline of the disk call in progress, and whether it is the open.
  std::optional<Clock::time_point> busy_until;
  bool opening = false;
  std::uint64_t rows = 0;  // rows in the file

  void post(AppEvent event) const { (void)events.send(std::move(event)); }

  // Runs one disk call with the watchdog looking on; false when the file was
  // given up meanwhile, and the call's outcome no longer matters.
  template <class Call>
  bool during(bool open, Call&& call) {
    {
      std::lock_guard lock(mutex);
      if (over) return false;
      opening = open;
      busy_until = clock.now() + (open ? limits.open : limits.write);
    }
    changed.notify_all();
    call();
    std::lock_guard lock(mutex);
    busy_until.reset();
    return !given_up;
  }

  // The end of the file: rows go nowhere from here on.
  void finish() {
    std::vector<std::function<void()>> then;
    {
      std::lock_guard lock(mutex);
      over = true;
      answered = true;
      then.swap(when_done);
    }
    changed.notify_all();
    for (auto& call : then) call();
  }

  void answer() {
    {
      std::lock_guard lock(mutex);
      answered = true;
    }
    changed.notify_all();
  }

  // Bounded: the previous file's open is given up within its bound.
  void wait_for_previous() {
    if (!previous) return;
    {
      std::unique_lock lock(previous->mutex);
      previous->changed.wait(lock, [&] { return previous->answered; });
    }
    previous.reset();
  }

  // An error that ends the file before its stop: the page learns how many
  // rows the file holds. After the stop only the error is news.
  void fail(std::string_view what, const FileError& error) {
    bool stopped_already;
    {
      std::lock_guard lock(mutex);
      stopped_already = closing;
    }
    post(file_error_event(kind, file_failure_text(kind, what, path, error), id));
    if (!stopped_already) post(file_stopped_event(kind, path, rows, id));
    finish();
  }
};

namespace {

using State = FileWriter::State;

class WriterThread {
 public:
  WriterThread(std::shared_ptr<State> state, FileSystem& files)
      : s_(std::move(state)), files_(files) {}

  void run() {
    s_->wait_for_previous();
    if (const auto refused = refusal()) {
      s_->post(file_error_event(s_->kind, *refused, s_->id));
      s_->finish();
      return;
    }
    std::optional<Result<OpenedFile, FileError>> created;
    if (!s_->during(true, [&] { created.emplace(files_.create(s_->path)); })) return;
    if (!created->ok()) {
      s_->post(file_error_event(
          s_->kind, file_failure_text(s_->kind, "not started", s_->path, created->error()),
          s_->id));
      s_->finish();
      return;
    }
    file_ = std::move(created->value().file);
    {
      std::lock_guard lock(s_->mutex);
      s_->path = created->value().path;
    }
    s_->post(file_started_event(s_->kind, s_->path, s_->id));
    s_->answer();
    last_sync_ = s_->clock.now();
    // The header at once: the file shows what it is from its first moment.
    if (s_->kind == FileKind::Recording) {
      batch_.append(kReadingsHeader);
      if (!write_batch()) return;
    }
    for (;;) {
      const Next next = take_queued();
      if (next == Next::Over) return;
      if (!write_batch()) return;
      if (next == Next::Last) return end();
      if (unsynced_ && s_->clock.now() - last_sync_ >= kFileSyncInterval && !sync()) return;
    }
  }

 private:
  // Why the path is not even tried, if it is not.
  std::optional<std::string> refusal() const {
    const std::string& path = s_->path;
    if (path.empty()) return std::string(file_kind_word(s_->kind)) + " not started: no path given";
    if (path.find('\0') == std::string::npos) return std::nullopt;
    // A NUL would end the path for the system, which would make another file
    // than the one named. Shown as \0, so that the text stays printable.
    std::string shown;
    for (const char c : path) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    return file_failure_text(s_->kind, "not started", shown, {"the path holds a NUL character", 0});
  }

  enum class Next { More, Last, Over };

  // Waits a tick for rows, or less when many wait or the file is closing.
  Next take_queued() {
    std::unique_lock lock(s_->mutex);
    (void)s_->clock.wait_until(s_->changed, lock, s_->clock.now() + kFileWriterTick, [&] {
      return s_->closing || s_->over || s_->queued.size() >= kFileWriteBatch;
    });
    const std::size_t base = batch_.size();
    batch_.append(s_->queued);
    for (const std::size_t end : s_->row_ends) row_ends_.push_back(base + end);
    s_->queued.clear();
    s_->row_ends.clear();
    if (s_->over) return Next::Over;
    return s_->closing ? Next::Last : Next::More;
  }

  // Hands the batch to the file; false when the file failed or was given up.
  bool write_batch() {
    if (batch_.empty()) return true;
    RecordFile::Written written;
    if (!s_->during(false, [&] { written = file_->write(batch_); })) return false;
    std::size_t whole = 0;
    while (whole < row_ends_.size() && row_ends_[whole] <= written.bytes) ++whole;
    {
      std::lock_guard lock(s_->mutex);
      s_->rows += whole;
    }
    if (!written.status.ok()) {
      s_->fail("stopped", written.status.error());
      return false;
    }
    batch_.clear();
    row_ends_.clear();
    unsynced_ = true;
    return true;
  }

  bool sync() {
    Status<FileError> synced;
    if (!s_->during(false, [&] { synced = file_->sync(); })) return false;
    last_sync_ = s_->clock.now();
    unsynced_ = false;
    if (synced.ok()) return true;
    s_->fail("stopped", synced.error());
    return false;
  }

  void end() {
    if (unsynced_ && !sync()) return;
    Status<FileError> closed;
    if (!s_->during(false, [&] { closed = file_->close(); })) return;
    if (!closed.ok()) return s_->fail("stopped", closed.error());
    s_->finish();
  }

  std::shared_ptr<State> s_;
  FileSystem& files_;
  std::unique_ptr<RecordFile> file_;
  std::string batch_;                  // taken from the queue, not yet in the file
  std::vector<std::size_t> row_ends_;  // where each of its rows ends
  bool unsynced_ = false;
  Clock::time_point last_sync_;
};

// Gives the file up once a disk call outlives its deadline: the call may
// never return, and the writer's thread is left to it.
void watch(const std::shared_ptr<State>& s) {
  std::unique_lock lock(s->mutex);
  for (;;) {
    // A new call brings a new deadline: the wait ends to take it up.
    const auto seen = s->busy_until;
    const auto deadline = seen.value_or(s->clock.now() + std::chrono::hours(1));
    (void)s->clock.wait_until(s->changed, lock, deadline, [&] {
      return s->over || s->busy_until != seen || (seen && s->clock.now() >= *seen);
    });
    if (s->over) return;
    if (!s->busy_until || s->busy_until != seen || s->clock.now() < *seen) continue;
    s->given_up = true;
    const bool opening = s->opening;
    const bool stopped_already = s->closing;
    const std::string path = s->path;
    const std::uint64_t rows = s->rows;
    lock.unlock();
    const auto bound = opening ? s->limits.open : s->limits.write;
    const FileError error{"the disk did not answer within " + seconds_text(bound), 0};
    s->post(file_error_event(
        s->kind, file_failure_text(s->kind, opening ? "not started" : "stopped", path, error),
        s->id));
    if (!opening && !stopped_already) s->post(file_stopped_event(s->kind, path, rows, s->id));
    s->finish();
    return;
  }
}

}  // namespace

std::shared_ptr<FileWriter> FileWriter::start(FileKind kind, std::uint64_t id, std::string path,
                                              FileSystem& files, EventProxy events,
                                              const std::shared_ptr<FileWriter>& after,
                                              const FileLimits& limits, Clock& clock) {
  auto state = std::make_shared<State>(kind, id, std::move(path), std::move(events), limits, clock);
  if (after) state->previous = after->state_;
  // The watchdog first: a file nobody watches could hold its closer forever.
  if (!start_detached_thread("file-watchdog", [state] { watch(state); }) ||
      !start_detached_thread("file-writer",
                             [state, &files] { WriterThread(state, files).run(); })) {
    state->post(file_error_event(kind,
                                 file_failure_text(kind, "not started", state->path,
                                                   {"no thread could be started for it", 0}),
                                 id));
    state->finish();
  }
  return std::make_shared<FileWriter>(state);
}

FileWriter::Added FileWriter::add(std::string_view row) {
  bool wake = false;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->over) return Added::Gone;
    if (state_->queued.size() + row.size() > state_->limits.queued_bytes) return Added::Dropped;
    const bool below = state_->queued.size() < kFileWriteBatch;
    state_->queued.append(row);
    state_->row_ends.push_back(state_->queued.size());
    wake = below && state_->queued.size() >= kFileWriteBatch;
  }
  if (wake) state_->changed.notify_all();
  return Added::Queued;
}

FileWriter::~FileWriter() { close(); }

void FileWriter::close() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closing) return;
    state_->closing = true;
  }
  state_->changed.notify_all();
}

void FileWriter::when_done(std::function<void()> then) {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->over) {
      state_->when_done.push_back(std::move(then));
      return;
    }
  }
  then();
}

bool FileWriter::done() const {
  std::lock_guard lock(state_->mutex);
  return state_->over;
}

void OpenFiles::add(std::shared_ptr<FileWriter> writer) {
  std::lock_guard lock(mutex_);
  std::erase_if(writers_, [](const auto& w) { return w->done(); });
  writers_.push_back(std::move(writer));
}

void OpenFiles::close_all(std::function<void()> all_done) {
  std::vector<std::shared_ptr<FileWriter>> writers;
  {
    std::lock_guard lock(mutex_);
    writers.swap(writers_);
  }
  // One count for each writer and one for this call, so that writers done at
  // once do not report all done before the last one is asked.
  auto left = std::make_shared<std::atomic<std::size_t>>(writers.size() + 1);
  auto count_down = [left, all_done = std::move(all_done)] {
    if (left->fetch_sub(1) == 1) all_done();
  };
  for (const auto& writer : writers) {
    writer->close();
    writer->when_done(count_down);
  }
  count_down();
}

}  // namespace lumerith
