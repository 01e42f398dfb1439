#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "session/history_query.h"
#include "session/session_files.h"
#include "session/session_storage.h"
#include "spine/command_queue.h"
#include "spine/commands.h"
#include "spine/event_proxy.h"

namespace lumerith {

struct SessionStoreOptions {
  // The oldest sessions go once the storage holds more than this.
  std::uint64_t budget_bytes = std::uint64_t{2} << 30;
  // Readings reach the storage at least this often, one transaction each.
  std::chrono::milliseconds batch_interval{250};
  // More readings than this are written at once.
  std::size_t batch_readings = 64 * 1024;
  // Readings beyond this many bytes waiting for the store are left out.
  std::size_t queued_bytes = std::size_t{16} << 20;
  ReadingsFormat format;
};

// The memory storage's budget: the bridge's sessions without a file.
inline constexpr std::uint64_t kMemoryBudgetBytes = std::uint64_t{256} << 20;

// Starts the store's thread, which opens the storage (a failure falls back to
// the memory, said once with history_error) and then takes the commands of
// the returned queue in order: the UI thread offers readings (never waiting;
// a full queue leaves them out and says so once) and sends the rest. Every
// answer is an event through `events`.
Sender<SessionCommand> start_session_store(StorageOpener open, EventProxy events,
                                           SessionStoreOptions options);

// The size of a command as the store's queue bounds it.
std::size_t session_command_bytes(const SessionCommand& command);

// The store's work on its own thread, for tests that run it step by step.
class SessionStoreCore {
 public:
  SessionStoreCore(EventProxy events, SessionStoreOptions options);
  // Opens the storage; the memory when `open` fails or is empty.
  void open(const StorageOpener& open);
  void use(std::unique_ptr<SessionStorage> storage);
  void handle(SessionCommand command);
  // Writes the pending readings out, if any.
  void flush();
  bool has_pending() const { return !batch_.empty(); }
  SessionStorage* storage() { return storage_.get(); }

 private:
  struct Live {
    std::int64_t id = 0;  // 0 when its session was deleted or never stored
    std::uint64_t readings = 0;
    std::int64_t last_ms = 0;
  };
  void begin(session_cmd::Begin& begin);
  void add(session_cmd::Readings& readings);
  void end(std::uint64_t live, std::int64_t ended_ms);
  void list();
  void query(const session_cmd::Query& query);
  void remove(std::int64_t id);
  void export_rows(const session_cmd::Export& e);
  void import_file(const session_cmd::Import& e);
  void keep_to_budget();
  void fail(const StorageError& error);
  void tell(std::string message);
  std::optional<SessionInfo> find(std::int64_t id);

  EventProxy events_;
  SessionStoreOptions options_;
  std::unique_ptr<SessionStorage> storage_;
  bool stopped_ = false;  // a full disk or a failed write ended history
  std::map<std::uint64_t, Live> live_;
  std::uint64_t latest_live_ = 0;  // the live session with the latest reading
  StorageBatch batch_;
  SummaryLevels levels_;
  std::map<std::int64_t, std::size_t> batch_rows_;  // session → its place in batch_.rows
};

}  // namespace lumerith
