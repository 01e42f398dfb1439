#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/record_file.h"
#include "spine/app_event.h"
#include "spine/clock.h"
#include "spine/event_proxy.h"

namespace lumerith {

// The writer hands rows to the file at least this often, and makes them
// survive a power loss as often: a crash costs at most this much.
inline constexpr std::chrono::milliseconds kFileSyncInterval{1000};
// While a file is open the writer looks at its queue this often, rather than
// waking for every row of a stream.
inline constexpr std::chrono::milliseconds kFileWriterTick{50};
// More rows than this wait for no tick.
inline constexpr std::size_t kFileWriteBatch = 256 * 1024;

// How long a file's disk may take before the file is given up, and how much
// may wait for it meanwhile.
struct FileLimits {
  // An open that takes longer leaves the file unstarted, so that a start is
  // answered within this whatever the disk does.
  std::chrono::milliseconds open{1000};
  // A write or a sync that takes longer stops the file: the disk stopped
  // answering. Generous, as a busy disk may take seconds to sync.
  std::chrono::milliseconds write{10000};
  // Rows beyond this many bytes waiting for the disk are dropped.
  std::size_t queued_bytes = std::size_t{32} << 20;
};

const char* file_kind_word(FileKind kind);

// "20261231-101112": the local time, for the names the save dialog suggests.
std::string file_name_stamp(EventInstant now);

// A file's events, for either kind.
AppEvent file_started_event(FileKind kind, std::string path, std::uint64_t file);
AppEvent file_stopped_event(FileKind kind, std::string path, std::uint64_t rows,
                            std::uint64_t file);
AppEvent file_error_event(FileKind kind, std::string message, std::uint64_t file);

// "Recording stopped: /home/a/r.csv: No space left on device (Error 28)"; a
// failure of our own (code 0) has no number.
std::string file_failure_text(FileKind kind, std::string_view what, std::string_view path,
                              const FileError& error);

// One file being written. The UI thread queues its rows; a thread of the
// file's own opens, writes, syncs and closes it, and a second one gives the
// file up when its disk stops answering, so that nothing else ever waits on
// a disk. It posts the file's started event, or the error that kept it from
// starting, and the error (with the stopped event, unless it was told to
// close) that ends it early.
class FileWriter {
 public:
  enum class Added {
    Queued,
    Dropped,  // the queue is at its bound
    Gone,     // the file failed or was given up: its error is on its way
  };

  // Opens `path` (absolute) on a thread of the writer's own, once `after`
  // (the file asked for before it, if any) has answered its open, so that
  // the answers come in the order of the commands.
  static std::shared_ptr<FileWriter> start(FileKind kind, std::uint64_t id, std::string path,
                                           FileSystem& files, EventProxy events,
                                           const std::shared_ptr<FileWriter>& after = {},
                                           const FileLimits& limits = {},
                                           Clock& clock = system_clock());

  // Any thread. Queues one row, in order.
  Added add(std::string_view row);

  // Any thread; the first call counts. What is queued is written, synced and
  // closed, with an error posted if that fails.
  void close();

  // Any thread. Calls `then` once the file is closed, failed or given up: at
  // once if it is, otherwise on one of the writer's threads.
  void when_done(std::function<void()> then);
  bool done() const;

  // Shared with the writer's threads, which outlive this handle.
  struct State;

  explicit FileWriter(std::shared_ptr<State> state) : state_(std::move(state)) {}
  // Closes the file, if nobody did.
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

 private:
  std::shared_ptr<State> state_;
};

// The writers whose files are not done yet. Safe from any thread, so that an
// ending that cannot wait for the UI thread can still close the files.
class OpenFiles {
 public:
  void add(std::shared_ptr<FileWriter> writer);
  // Closes every file; `all_done` is called once each is done, at once if none is open.
  void close_all(std::function<void()> all_done);

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<FileWriter>> writers_;
};

}  // namespace lumerith
