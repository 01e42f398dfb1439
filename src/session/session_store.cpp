/*
 * Keeps the history of sessions: commands come through a queue to one thread, which owns the
 * storage, and answers leave as events. Readings gather in a batch with their summaries, written
 * as one transaction when it is large enough, when its interval has passed, when a session ends,
 * or before a list, delete, export or import. A query instead reads the batch along with the
 * storage. After a write, old sessions are removed to meet the budget. The first failure to store
 * stops recording for good, while lists and queries are still answered.
 */
#include "session/session_store.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

#include "session/history_query.h"
#include "session/memory_storage.h"
#include "session/pending_readings.h"
#include "spine/detached_thread.h"
#include "spine/overloaded.h"
#include "spine/text.h"

namespace lumerith {
namespace {

std::string iso_time(std::int64_t ms) {
  return iso_local_time(EventInstant(std::chrono::milliseconds(ms)));
}

std::string mebibytes(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

std::string session_words(const SessionInfo& s) {
  return "session " + std::to_string(s.id) + " (" + s.link + (s.device.empty() ? "" : ", ") +
         s.device + ", started " + s.started_at + ")";
}

Measurement as_measurement(const SessionReading& r) {
  Measurement m;
  m.mode = r.mode;
  m.value = r.value;
  m.unit = r.unit;
  m.is_open = r.open;
  return m;
}

}  // namespace

// What a command weighs against the queue's byte limit: an estimate that grows with the number of
// readings. Other commands weigh the same whatever they hold.
std::size_t session_command_bytes(const SessionCommand& command) {
  constexpr std::size_t kItem = sizeof(SessionCommand);
  if (const auto* r = std::get_if<session_cmd::Readings>(&command)) {
    return kItem + r->readings.size() * (sizeof(SessionReading) + 16);
  }
  return kItem;
}

SessionStoreCore::SessionStoreCore(EventProxy events, SessionStoreOptions options)
    : events_(std::move(events)), options_(options) {}

// Must run before the first command, since the handlers use `storage_` unchecked. Without an
// opener, memory is used with no message; a failed opener is reported first.
void SessionStoreCore::open(const StorageOpener& open) {
  if (open) {
    auto opened = open();
    if (opened.ok()) {
      if (!opened.value().note.empty()) tell(opened.value().note);
      use(std::move(opened.value().storage));
      return;
    }
    tell("History is kept in memory only, until the program ends: " + opened.error());
  }
  use(std::make_unique<MemoryStorage>());
}

void SessionStoreCore::use(std::unique_ptr<SessionStorage> storage) {
  storage_ = std::move(storage);
  // What memory holds is bounded tighter than a disk.
  if (storage_->where() == "memory") {
    options_.budget_bytes = std::min(options_.budget_bytes, kMemoryBudgetBytes);
  }
}

void SessionStoreCore::handle(SessionCommand command) {
  std::visit(Overloaded{
                 [&](session_cmd::Begin& c) { begin(c); },
                 [&](session_cmd::Readings& c) { add(c); },
                 [&](session_cmd::End& c) { end(c.live, c.ended_ms); },
                 [&](session_cmd::Close& c) {
                   std::vector<std::uint64_t> live;
                   // end() erases from `live_`, so the keys are copied before the loop that calls
                   // it. `done` runs after the flush, when the last batch has been written or
                   // given up.
                   for (const auto& [key, session] : live_) live.push_back(key);
                   for (const std::uint64_t key : live) end(key, c.ended_ms);
                   flush();
                   if (c.done) c.done();
                 },
                 [&](session_cmd::List&) { list(); },
                 [&](session_cmd::Query& c) { query(c); },
                 [&](session_cmd::Delete& c) { remove(c.id); },
                 [&](session_cmd::Export& c) { export_rows(c); },
                 [&](session_cmd::Import& c) { import_file(c); },
             },
             command);
}

void SessionStoreCore::begin(session_cmd::Begin& c) {
  // The entry is made even when no session can be stored; add(), end() and query() take an id of 0
  // as nothing stored.
  Live& live = live_[c.live];
  if (stopped_) return;
  const NewSession session{c.link, c.device, iso_time(c.started_ms), c.started_ms};
  auto added = storage_->add_session(session);
  if (!added) {
    fail(added.error());
    return;
  }
  live.id = added.value();
  live.last_ms = c.started_ms;
  (void)events_.send(SessionStarted{live.id, c.link, c.device, session.started_at});
}

void SessionStoreCore::add(session_cmd::Readings& c) {
  const auto found = live_.find(c.live);
  if (found == live_.end() || found->second.id == 0 || stopped_) return;
  Live& live = found->second;
  // `batch_rows_` maps a session's id to its place in `batch_.rows`, so a session has one block
  // per batch however many commands bring its readings. An index stays right when the vector
  // grows.
  auto [at, added] = batch_rows_.try_emplace(live.id, batch_.rows.size());
  if (added) batch_.rows.push_back({live.id, {}});
  auto& rows = batch_.rows[at->second].readings;
  for (SessionReading& reading : c.readings) {
    add_to_summaries(batch_.summaries, live.id, reading,
                     levels_.finest_for(live.id, reading, batch_));
    live.last_ms = std::max(live.last_ms, reading.t_ms);
    rows.push_back(std::move(reading));
  }
  live.readings += c.readings.size();
  latest_live_ = c.live;
  // Asked once per command, so a batch can pass the limit: with a limit of 1000, 990 waiting and
  // 50 new are written as 1040.
  if (batch_.readings() >= options_.batch_readings) flush();
}

void SessionStoreCore::end(std::uint64_t key, std::int64_t ended_ms) {
  const auto found = live_.find(key);
  if (found == live_.end()) return;
  const Live live = found->second;
  // Erased before the flush, so the budget check there counts this session as ended.
  live_.erase(found);
  if (live.id == 0) return;
  levels_.forget(live.id);
  // The end is not put before the last reading: readings up to 5000 ms and an end at 4000 ms give
  // 5000.
  batch_.ended.emplace_back(live.id, iso_time(std::max(ended_ms, live.last_ms)));
  flush();
  (void)events_.send(SessionEnded{live.id, live.readings});
}

void SessionStoreCore::flush() {
  if (batch_.empty()) return;
  // Taken out first, so `batch_` is empty whatever the write gives. The places in `batch_rows_`
  // belong to the old batch and must go with it, or the next readings would be sent to a block
  // that is gone. Once stopped, the batch is dropped, so waiting readings do not pile up.
  StorageBatch batch = std::exchange(batch_, StorageBatch{});
  batch_rows_.clear();
  if (stopped_) return;
  if (auto written = storage_->write(batch); !written) {
    fail(written.error());
    return;
  }
  keep_to_budget();
}

void SessionStoreCore::fail(const StorageError& error) {
  if (stopped_) return;
  // A disk that failed once is not written again: one error, then quiet.
  stopped_ = true;
  tell("History stopped: " + storage_->where() + ": " + error.message +
       (error.disk_full ? " (the disk is full)" : ""));
}

void SessionStoreCore::tell(std::string message) {
  (void)events_.send(HistoryError{std::move(message)});
}

// Runs after a write, when `batch_` is empty, so no waiting rows name a session removed here.
// Sessions come newest first, hence the search from the back: with 1 still live and 2 ended, 2
// goes first.
void SessionStoreCore::keep_to_budget() {
  while (storage_->size_bytes() > options_.budget_bytes) {
    auto sessions = storage_->sessions();
    if (!sessions || sessions.value().empty()) return;
    const auto& list = sessions.value();
    const auto is_live = [&](std::int64_t id) {
      return std::any_of(live_.begin(), live_.end(),
                         [&](const auto& entry) { return entry.second.id == id; });
    };
    // The oldest that has ended, else the oldest of all.
    auto oldest = std::find_if(list.rbegin(), list.rend(),
                               [&](const SessionInfo& s) { return !is_live(s.id); });
    if (oldest == list.rend()) oldest = list.rbegin();
    const std::uint64_t before = storage_->size_bytes();
    if (auto removed = storage_->delete_session(oldest->id); !removed) {
      fail(removed.error());
      return;
    }
    // A live session is chosen when none has ended. Its entry stays with id 0, so add() drops its
    // later readings and end() sends nothing.
    for (auto& [key, live] : live_) {
      if (live.id == oldest->id) live.id = 0;
    }
    levels_.forget(oldest->id);
    tell("History over its budget of " + mebibytes(options_.budget_bytes) + ": removed " +
         session_words(*oldest));
    // If a removal frees nothing, going on would delete session after session without meeting the
    // budget.
    if (storage_->size_bytes() >= before) return;
  }
}

std::optional<SessionInfo> SessionStoreCore::find(std::int64_t id) {
  auto sessions = storage_->sessions();
  if (!sessions) return std::nullopt;
  for (SessionInfo& s : sessions.value()) {
    if (s.id == id) return std::move(s);
  }
  return std::nullopt;
}

void SessionStoreCore::list() {
  flush();
  auto sessions = storage_->sessions();
  if (!sessions) {
    tell("Sessions cannot be listed: " + sessions.error().message);
    return;
  }
  (void)events_.send(SessionsList{std::move(sessions).value()});
}

void SessionStoreCore::query(const session_cmd::Query& q) {
  std::int64_t id = 0;
  // The session asked for, else the live one that last took readings, else the newest stored. The
  // id is then looked up in the storage in all three cases.
  if (q.session) {
    id = *q.session;
  } else if (const auto live = live_.find(latest_live_); live != live_.end() && live->second.id) {
    id = live->second.id;
  } else if (auto sessions = storage_->sessions(); sessions && !sessions.value().empty()) {
    id = sessions.value().front().id;
  } else {
    tell("No history yet: no session has any readings");
    return;
  }
  if (!find(id)) {
    tell("No session " + std::to_string(id));
    return;
  }
  // The pending readings are read where they wait: a write first would hold
  // the answer back by a transaction of up to a batch interval's readings.
  PendingReadings source(*storage_, batch_);
  auto history = query_history(source, id, q);
  if (!history) {
    tell("History cannot be read: " + history.error().message);
    return;
  }
  (void)events_.send(std::move(history).value());
}

void SessionStoreCore::remove(std::int64_t id) {
  // Written before the delete, or rows still waiting would later be stored for a session that is
  // gone.
  flush();
  if (auto removed = storage_->delete_session(id); !removed) {
    tell("Session " + std::to_string(id) + " cannot be deleted: " + removed.error().message);
  }
  for (auto& [key, live] : live_) {
    if (live.id == id) live.id = 0;
  }
  levels_.forget(id);
  list();
}

void SessionStoreCore::export_rows(const session_cmd::Export& e) {
  // The rows below are read from the storage alone, so waiting ones must be written first to be
  // exported.
  flush();
  const auto failed = [&](const std::string& why) {
    (void)events_.send(ExportError{"Export failed: " + e.path + ": " + why});
  };
  const auto session = find(e.id);
  if (!session) return failed("no session " + std::to_string(e.id));
  if (!options_.format.row) return failed("this program cannot write readings files");
  std::error_code ec;
  const auto status = std::filesystem::status(e.path, ec);
  // A path that does not exist yet passes. Asked before opening, since opening a FIFO for writing
  // can wait for a reader.
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    return failed("not a file (a folder, a pipe or a device)");
  }
  std::ofstream out(e.path, std::ios::binary | std::ios::trunc);
  if (!out) return failed("cannot be created");
  out << options_.format.header;
  std::uint64_t rows = 0;
  // One reading's time text serves the readings of the same millisecond.
  std::string time;
  std::int64_t time_of_text = 0;
  const auto visited = storage_->visit_readings(
      e.id, "", e.from_ms ? time_ms(*e.from_ms) : INT64_MIN,
      e.to_ms ? time_ms(*e.to_ms) : INT64_MAX, [&](const SessionReading& r) {
        // The empty test covers the first reading: one at 0 ms would match `time_of_text` before a
        // text was made.
        if (time.empty() || r.t_ms != time_of_text) {
          time = iso_time(r.t_ms);
          time_of_text = r.t_ms;
        }
        out << options_.format.row(time, session->link, as_measurement(r), "");
        ++rows;
        return static_cast<bool>(out);
      });
  // close() writes out what is still buffered, so a disk that fills at the last block shows in
  // `out` only after it.
  out.close();
  if (!visited) return failed(visited.error().message);
  if (!out) return failed("could not be written to its end");
  const auto absolute = std::filesystem::absolute(e.path, ec);
  (void)events_.send(ExportDone{ec ? e.path : absolute.string(), rows});
}

void SessionStoreCore::import_file(const session_cmd::Import& e) {
  flush();
  if (stopped_) {
    (void)events_.send(ImportError{"Import failed: " + e.path + ": history has stopped"});
    return;
  }
  std::int64_t id = 0;
  std::string last_time;
  std::int64_t last_ms = INT64_MIN;
  bool failed_write = false;
  const auto read = read_readings_file(e.path, [&](ImportedRow&& row) {
    if (failed_write) return;
    // The session is made at the first good row, so a file without one adds no session. That row
    // gives the link and the start; the links of later rows are not kept.
    if (id == 0) {
      const NewSession session{row.link, std::filesystem::path(e.path).filename().string(),
                               row.time, row.reading.t_ms};
      auto added = storage_->add_session(session);
      if (!added) {
        failed_write = true;
        fail(added.error());
        return;
      }
      id = added.value();
    }
    // Rows need not be in time order: with 10:00, 10:05 and 10:02 the session ends at 10:05, in
    // the file's own text.
    if (row.reading.t_ms >= last_ms) {
      last_ms = row.reading.t_ms;
      last_time = row.time;
    }
    // Looked up for every row, because the flush below empties `batch_rows_`.
    auto [at, added] = batch_rows_.try_emplace(id, batch_.rows.size());
    if (added) batch_.rows.push_back({id, {}});
    add_to_summaries(batch_.summaries, id, row.reading,
                     levels_.finest_for(id, row.reading, batch_));
    batch_.rows[at->second].readings.push_back(std::move(row.reading));
    if (batch_.readings() >= options_.batch_readings) {
      flush();
      // The callback cannot stop the reader, so this flag lets the rest of the file pass without
      // effect.
      failed_write = stopped_;
    }
  });
  if (id != 0) {
    batch_.ended.emplace_back(id, last_time);
    levels_.forget(id);
  }
  flush();
  if (!read) {
    (void)events_.send(ImportError{"Import failed: " + read.error()});
    return;
  }
  if (failed_write || stopped_) {
    (void)events_.send(ImportError{"Import failed: " + e.path + ": history has stopped"});
    return;
  }
  ImportReport report = std::move(read).value();
  // No row was good, so the first skipped line is named to show what is wrong with the file.
  if (id == 0) {
    std::string why = "Import failed: " + e.path + ": no readings in it";
    if (!report.skipped.empty()) {
      why += " (line " + std::to_string(report.skipped.front().line) + ": " +
             report.skipped.front().reason + ")";
    }
    (void)events_.send(ImportError{std::move(why)});
    return;
  }
  (void)events_.send(SessionImported{id, report.rows, std::move(report.skipped)});
}

Sender<SessionCommand> start_session_store(StorageOpener open, EventProxy events,
                                           SessionStoreOptions options) {
  QueueBound<SessionCommand> bound;
  bound.bytes = options.queued_bytes;
  bound.weigh = &session_command_bytes;
  auto [sender, receiver] = make_queue<SessionCommand>(bound);
  // Without its thread the program goes on without history: its queue is closed.
  (void)start_detached_thread("session-store", [receiver = std::move(receiver),
                                                open = std::move(open), events, options]() mutable {
    SessionStoreCore core(events, options);
    core.open(open);
    Clock& clock = system_clock();
    std::optional<Clock::time_point> due;
    while (true) {
      // With readings waiting, the wait ends at their deadline, and one already past gives a zero
      // wait. Otherwise the thread sleeps until a command comes or the queue closes.
      auto next = due ? receiver.receive_for(std::max(Clock::duration::zero(), *due - clock.now()))
                      : receiver.receive();
      if (next.ok()) core.handle(std::move(next).value());
      if (!next.ok() && next.error() == RecvError::Closed) {
        core.flush();
        return;
      }
      // The deadline is set when readings start to wait, and later ones do not move it: with an
      // interval of 1000 ms, a first reading at 0 and more at 900 leave 100 to wait. A command
      // that wrote the batch clears it.
      if (!core.has_pending()) {
        due.reset();
      } else if (!due) {
        due = clock.now() + options.batch_interval;
      } else if (clock.now() >= *due) {
        core.flush();
        due.reset();
      }
    }
  });
  return sender;
}

}  // namespace lumerith
