/*
 * Keeps sessions, readings and summaries in one SQLite file behind the SessionStorage interface.
 * open_sqlite_storage() makes the folder, opens the file, brings its schema to the compact form
 * and moves a damaged file aside. Batches then go through write(), one transaction each, while the
 * writing_ cache remembers a session's series and latest reading between batches; the read methods
 * ask the database afresh. Samples are stored relative to their series' base time, which is added
 * back on reading. The connection is opened without SQLite's own mutex, so calls from different
 * threads must not overlap.
 */
#include "session/sqlite/sqlite_storage.h"

#include <sqlite3.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace lumerith {
namespace {

// Used twice: as the wait SQLite's busy handler allows for another program's lock, and as the
// limit of the retry loop in open_file().
constexpr int kBusyTimeoutMs = 5000;

// The compact form's version in `PRAGMA user_version`; a file of the first
// form (one row per reading naming its mode and unit) has 0.
constexpr int kSchemaVersion = 1;

// Stands apart from the compact tables because a first-form file keeps its own sessions table and
// gets only the others. AUTOINCREMENT keeps the id of a deleted session from going to a later one.
// ended_at stays NULL until a batch names the session's end.
constexpr const char* kSessionsTable = R"sql(
CREATE TABLE sessions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  link TEXT NOT NULL,
  device TEXT NOT NULL,
  started_at TEXT NOT NULL,
  ended_at TEXT,
  readings INTEGER NOT NULL DEFAULT 0
);
)sql";

// A reading's row holds its series' small id, its time after the series'
// base, a tie-break among one session's readings of the same millisecond,
// and the value: about 24 bytes, clustered so that no index repeats it. An
// open flag of 0 or 1, a NULL value or unit and a tie-break of 0 or 1 take
// no room beyond their type byte.
constexpr const char* kCompactTables = R"sql(
CREATE TABLE series (
  id INTEGER PRIMARY KEY,
  session INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  mode TEXT NOT NULL,
  unit TEXT NOT NULL,
  base_ms INTEGER NOT NULL,
  finest_ms INTEGER NOT NULL,
  UNIQUE (session, mode)
);
CREATE TABLE samples (
  series INTEGER NOT NULL REFERENCES series(id) ON DELETE CASCADE,
  time INTEGER NOT NULL,
  seq INTEGER NOT NULL,
  value REAL,
  open INTEGER NOT NULL,
  unit TEXT,
  PRIMARY KEY (series, time, seq)
) WITHOUT ROWID;
CREATE TABLE summaries (
  series INTEGER NOT NULL REFERENCES series(id) ON DELETE CASCADE,
  resolution_ms INTEGER NOT NULL,
  start_ms INTEGER NOT NULL,
  count INTEGER NOT NULL,
  min REAL NOT NULL,
  max REAL NOT NULL,
  sum REAL NOT NULL,
  sum_sq REAL NOT NULL,
  PRIMARY KEY (series, resolution_ms, start_ms)
) WITHOUT ROWID;
CREATE VIEW readings AS
  SELECT s.session, s.base_ms + r.time AS time, s.mode, r.value, coalesce(r.unit, s.unit) AS unit,
         r.open
  FROM samples r JOIN series s ON s.id = r.series;
)sql";

// The first form's tables, renamed aside, copied into the compact ones and
// dropped. Readings of one session and millisecond keep the order they were
// written in.
constexpr const char* kRenameFirstForm = R"sql(
ALTER TABLE readings RENAME TO first_readings;
ALTER TABLE summaries RENAME TO first_summaries;
ALTER TABLE modes RENAME TO first_modes;
)sql";
// The first INSERT takes the series from the old list of modes, with the earliest reading as base,
// or 0 for a mode without readings. The second adds modes found only among the readings; UNIQUE
// (session, mode) makes it skip those already there. row_number() counts across all modes of a
// session: three readings of one millisecond get 0, 1 and 2. nullif() stores no unit where it
// equals the series' own. The old tables go last, once everything has been read from them.
constexpr const char* kCopyFirstForm = R"sql(
INSERT INTO series (session, mode, unit, base_ms, finest_ms)
  SELECT m.session, m.mode, m.unit,
         coalesce((SELECT min(time) FROM first_readings r
                   WHERE r.session = m.session AND r.mode = m.mode), 0), 100
  FROM first_modes m ORDER BY m.session, m.mode;
INSERT OR IGNORE INTO series (session, mode, unit, base_ms, finest_ms)
  SELECT session, mode, min(unit), min(time), 100 FROM first_readings GROUP BY session, mode;
INSERT INTO samples (series, time, seq, value, open, unit)
  SELECT s.id, r.time - s.base_ms,
         row_number() OVER (PARTITION BY r.session, r.time ORDER BY r.rowid) - 1, r.value,
         r.open != 0, nullif(r.unit, s.unit)
  FROM first_readings r JOIN series s ON s.session = r.session AND s.mode = r.mode;
INSERT INTO summaries
  SELECT s.id, f.resolution_ms, f.start_ms, f.count, f.min, f.max, f.sum, f.sum_sq
  FROM first_summaries f JOIN series s ON s.session = f.session AND s.mode = f.mode;
DROP TABLE first_readings;
DROP TABLE first_summaries;
DROP TABLE first_modes;
)sql";

// `a - b`, held inside int64: a time bound far out stays far out.
std::int64_t minus(std::int64_t a, std::int64_t b) {
  std::int64_t d;
  // A difference leaves the range downwards only for a positive `b` and upwards only for a
  // negative one. INT64_MIN minus 1000 stays INT64_MIN, so an open lower bound does not wrap round
  // to a huge time.
  if (__builtin_sub_overflow(a, b, &d)) return b > 0 ? INT64_MIN : INT64_MAX;
  return d;
}

StorageError error_of(sqlite3* db, int code) {
  // The low byte is the primary code, extended codes add detail above it: 266, a failed read, has
  // 10 there, the general I/O error. The message has to be taken before another call on the
  // connection replaces it.
  const int primary = code & 0xFF;
  return {std::string(db ? sqlite3_errmsg(db) : sqlite3_errstr(code)), primary == SQLITE_FULL};
}

// One prepared statement, reset after each use.
class Statement {
 public:
  // A failed prepare leaves stmt_ null. Stepping a null statement answers SQLITE_MISUSE, so
  // callers that check the code of step() notice it there.
  Statement(sqlite3* db, const char* sql) {
    code_ = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return code_ == SQLITE_OK; }
  sqlite3_stmt* get() { return stmt_; }
  // Parameters count from 1, the columns read further down from 0.
  Statement& bind(int i, std::int64_t v) {
    sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  Statement& bind(int i, double v) {
    sqlite3_bind_double(stmt_, i, v);
    return *this;
  }
  Statement& bind(int i, std::string_view v) {
    // SQLITE_TRANSIENT makes SQLite copy the text at once, so the characters may go away before
    // step(). The length is passed because a string_view need not end in a zero byte.
    sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& bind_null(int i) {
    sqlite3_bind_null(stmt_, i);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error.
  int step() { return sqlite3_step(stmt_); }
  // Clearing the bindings makes a parameter left unbound for the next row NULL instead of the
  // previous row's value. write_all() counts on this for value and unit.
  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  std::int64_t int64(int i) { return sqlite3_column_int64(stmt_, i); }
  double real(int i) { return sqlite3_column_double(stmt_, i); }
  bool is_null(int i) { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }
  std::string text(int i) {
    // The text is fetched before its length, since fetching may convert the column and change its
    // size. NULL gives an empty string; is_null() tells the two apart.
    const auto* p = sqlite3_column_text(stmt_, i);
    return p ? std::string(reinterpret_cast<const char*>(p),
                           static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)))
             : std::string();
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int code_ = SQLITE_OK;
};

// One mode of one session: the readings' and summaries' key.
struct Series {
  // 0 until series_for() has inserted the row.
  std::int64_t id = 0;
  std::string mode;
  // The unit of each reading whose own row has NULL there.
  std::string unit;
  // Unix milliseconds to which a row's time is added: base 1,000,000 and time 250 mean 1,000,250.
  // A reading earlier than the base has a negative time.
  std::int64_t base_ms = 0;
  std::int64_t finest_ms = 0;
};

class SqliteStorage final : public SessionStorage {
 public:
  // Takes ownership of the connection; the destructor closes it.
  SqliteStorage(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
  ~SqliteStorage() override { sqlite3_close_v2(db_); }

  Result<std::int64_t, StorageError> add_session(const NewSession& s) override {
    Statement insert(db_, "INSERT INTO sessions (link, device, started_at) VALUES (?, ?, ?)");
    insert.bind(1, s.link).bind(2, s.device).bind(3, s.started_at);
    if (const int code = insert.step(); code != SQLITE_DONE) return Failure{error_of(db_, code)};
    // This is the rowid of the connection's latest insert, so no other insert may come in between.
    return static_cast<std::int64_t>(sqlite3_last_insert_rowid(db_));
  }

  Status<StorageError> write(const StorageBatch& batch) override {
    // IMMEDIATE takes the write lock at the start, so waiting for another program happens here and
    // not halfway through the batch. If it fails, no transaction is open and there is nothing to
    // roll back.
    if (auto begun = exec("BEGIN IMMEDIATE"); !begun) return begun;
    auto written = write_all(batch);
    // A failed COMMIT is treated like a failed row, so a batch is stored whole or not at all.
    // SQLite rolls back by itself after some errors, which is why the answer to ROLLBACK is
    // ignored.
    if (written) written = exec("COMMIT");
    if (!written) {
      (void)exec("ROLLBACK");
      // What the cache learnt in the transaction is gone with it.
      writing_.clear();
      return written;
    }
    return {};
  }

  Result<std::vector<SessionInfo>, StorageError> sessions() override {
    Statement list(db_,
                   "SELECT id, link, device, started_at, ended_at, readings FROM sessions "
                   "ORDER BY id DESC");
    // One statement serves all sessions in the list; it has to be reset before it can be bound to
    // the next id.
    Statement modes(db_, "SELECT mode FROM series WHERE session = ? ORDER BY mode");
    std::vector<SessionInfo> found;
    int code;
    while ((code = list.step()) == SQLITE_ROW) {
      SessionInfo s;
      s.id = list.int64(0);
      s.link = list.text(1);
      s.device = list.text(2);
      s.started_at = list.text(3);
      if (!list.is_null(4)) s.ended_at = list.text(4);
      s.readings = static_cast<std::uint64_t>(list.int64(5));
      modes.bind(1, s.id);
      while (modes.step() == SQLITE_ROW) s.modes.push_back(modes.text(0));
      modes.reset();
      found.push_back(std::move(s));
    }
    if (code != SQLITE_DONE) return Failure{error_of(db_, code)};
    return found;
  }

  // Each series' readings come in (time, tie-break) order; with every mode
  // they are merged, which gives the order they were written in.
  Status<StorageError> visit_readings(
      std::int64_t session, std::string_view mode, std::int64_t from_ms, std::int64_t to_ms,
      const std::function<bool(const SessionReading&)>& each) override {
    // The cursors point into this vector, so it must stay unchanged until the merge is done.
    auto found = read_series(session, mode);
    if (!found) return Failure{found.error()};
    struct Cursor {
      const Series* series;
      // Held by pointer because a Statement can be neither copied nor moved, while the vector
      // moves its cursors as it grows.
      std::unique_ptr<Statement> query;
      bool has_row = false;
      std::int64_t t_ms = 0;
      std::int64_t seq = 0;
      void next(int& code) {
        code = query->step();
        has_row = code == SQLITE_ROW;
        if (has_row) {
          t_ms = series->base_ms + query->int64(0);
          seq = query->int64(1);
        }
      }
    };
    std::vector<Cursor> cursors;
    int code = SQLITE_DONE;
    for (const Series& series : found.value()) {
      Cursor c{&series,
               std::make_unique<Statement>(
                   db_,
                   "SELECT time, seq, value, open, unit FROM samples WHERE series = ? AND time "
                   "BETWEEN ? AND ? ORDER BY time, seq"),
               false, 0, 0};
      // Both bounds are shifted by the base so that they compare with the stored times directly.
      // With base 1,000,000, the range 1,000,200 to 1,000,900 becomes 200 to 900, both ends
      // included.
      c.query->bind(1, series.id)
          .bind(2, minus(from_ms, series.base_ms))
          .bind(3, minus(to_ms, series.base_ms));
      c.next(code);
      if (code != SQLITE_ROW && code != SQLITE_DONE) return Failure{error_of(db_, code)};
      cursors.push_back(std::move(c));
    }
    // Refilled for each row, so the reference given to `each` shows its reading only during the
    // call.
    SessionReading r;
    while (true) {
      // Picks the smallest (time, tie-break) among the cursors' current rows. Tie-breaks count per
      // session, not per series: of two modes' rows at (5000, 1) and (5000, 0), the second was
      // written first.
      Cursor* first = nullptr;
      for (Cursor& c : cursors) {
        if (c.has_row &&
            (!first || std::pair(c.t_ms, c.seq) < std::pair(first->t_ms, first->seq))) {
          first = &c;
        }
      }
      if (!first) return {};
      Statement& row = *first->query;
      r.t_ms = first->t_ms;
      r.mode = first->series->mode;
      r.value = row.is_null(2) ? std::nullopt : std::optional<double>(row.real(2));
      r.open = row.int64(3) != 0;
      r.unit = row.is_null(4) ? first->series->unit : row.text(4);
      // A caller stops early by returning false, which counts as success.
      if (!each(r)) return {};
      first->next(code);
      if (code != SQLITE_ROW && code != SQLITE_DONE) return Failure{error_of(db_, code)};
    }
  }

  Result<std::vector<Summary>, StorageError> summaries(std::int64_t session, std::string_view mode,
                                                       std::int64_t resolution_ms,
                                                       std::int64_t from_ms,
                                                       std::int64_t to_ms) override {
    std::vector<Summary> found;
    auto series = read_series(session, mode);
    if (!series) return Failure{series.error()};
    if (series.value().empty()) return found;
    Statement query(db_,
                    "SELECT start_ms, count, min, max, sum, sum_sq FROM summaries WHERE series = "
                    "? AND resolution_ms = ? AND start_ms BETWEEN ? AND ? ORDER BY start_ms");
    // Summaries store absolute start times, unlike samples, so the bounds go in unshifted.
    query.bind(1, series.value().front().id).bind(2, resolution_ms).bind(3, from_ms).bind(4, to_ms);
    int code;
    while ((code = query.step()) == SQLITE_ROW) {
      found.push_back({query.int64(0), static_cast<std::uint64_t>(query.int64(1)), query.real(2),
                       query.real(3), query.real(4), query.real(5)});
    }
    if (code != SQLITE_DONE) return Failure{error_of(db_, code)};
    return found;
  }

  std::string unit(std::int64_t session, std::string_view mode) override {
    // A failed lookup and an unknown mode give the same answer: an empty unit here, the first of
    // kSummaryResolutions in finest_resolution().
    auto series = read_series(session, mode);
    return series && !series.value().empty() ? series.value().front().unit : std::string();
  }

  std::int64_t finest_resolution(std::int64_t session, std::string_view mode) override {
    auto series = read_series(session, mode);
    return series && !series.value().empty() ? series.value().front().finest_ms
                                             : kSummaryResolutions.front();
  }

  Status<StorageError> delete_session(std::int64_t session) override {
    // Removing this one row is enough: ON DELETE CASCADE takes the series, and with them their
    // samples and summaries. That works only because open_file() switches foreign_keys on. An id
    // that is not there deletes nothing and still succeeds.
    Statement remove(db_, "DELETE FROM sessions WHERE id = ?");
    remove.bind(1, session);
    // The cached series ids are of no use after the delete; should it fail, writing() loads them
    // again.
    writing_.erase(session);
    if (const int code = remove.step(); code != SQLITE_DONE) return Failure{error_of(db_, code)};
    return {};
  }

  std::uint64_t size_bytes() override {
    // Counts pages in use, not the file's length, because deleted rows leave free pages in a file
    // that keeps its size. With 1000 pages, 200 of them free, of 4096 bytes each, the result is
    // 800 * 4096 = 3,276,800. The comparison keeps the unsigned subtraction from wrapping.
    return pragma("page_count") > pragma("freelist_count")
               ? (pragma("page_count") - pragma("freelist_count")) * pragma("page_size")
               : 0;
  }

  std::string where() const override { return path_; }

  Status<StorageError> exec(const char* sql) {
    char* message = nullptr;
    const int code = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
    if (code == SQLITE_OK) return {};
    // SQLite allocated the message, so it is copied into the error before it is freed.
    StorageError error{message ? message : sqlite3_errstr(code), (code & 0xFF) == SQLITE_FULL};
    sqlite3_free(message);
    return Failure{std::move(error)};
  }

 private:
  // A session this program writes: its series, and its latest reading's
  // time and tie-break.
  struct Writing {
    std::vector<Series> series;
    // Lies before every later time, so the first reading of a new session gets tie-break 0.
    std::int64_t last_ms = INT64_MIN;
    std::int64_t last_seq = -1;
  };

  std::uint64_t pragma(const char* name) {
    Statement query(db_, (std::string("PRAGMA ") + name).c_str());
    return query.step() == SQLITE_ROW ? static_cast<std::uint64_t>(query.int64(0)) : 0;
  }

  // The session's series of `mode`, or all of them when it is empty, as
  // stored now (another program may be writing the session).
  Result<std::vector<Series>, StorageError> read_series(std::int64_t session,
                                                        std::string_view mode) {
    Statement query(db_, mode.empty() ? "SELECT id, mode, unit, base_ms, finest_ms FROM series "
                                        "WHERE session = ?1 ORDER BY id"
                                      : "SELECT id, mode, unit, base_ms, finest_ms FROM series "
                                        "WHERE session = ?1 AND mode = ?2");
    query.bind(1, session);
    if (!mode.empty()) query.bind(2, mode);
    std::vector<Series> found;
    int code;
    while ((code = query.step()) == SQLITE_ROW) {
      found.push_back(
          {query.int64(0), query.text(1), query.text(2), query.int64(3), query.int64(4)});
    }
    if (code != SQLITE_DONE) return Failure{error_of(db_, code)};
    return found;
  }

  Result<Writing*, StorageError> writing(std::int64_t session) {
    // The pointer survives the adding of other sessions, since a map does not move its entries,
    // but not an erase or the clear after a rollback.
    if (auto at = writing_.find(session); at != writing_.end()) return &at->second;
    auto series = read_series(session, "");
    if (!series) return Failure{series.error()};
    Writing w;
    w.series = std::move(series).value();
    // The session's latest reading may be in any of its series, so the newest row of each is
    // compared. A session last written at (5000, 2) goes on with 3 for another reading at 5000.
    Statement last(db_,
                   "SELECT time, seq FROM samples WHERE series = ? ORDER BY time DESC, seq DESC "
                   "LIMIT 1");
    for (const Series& s : w.series) {
      last.bind(1, s.id);
      if (last.step() == SQLITE_ROW &&
          std::pair(s.base_ms + last.int64(0), last.int64(1)) > std::pair(w.last_ms, w.last_seq)) {
        w.last_ms = s.base_ms + last.int64(0);
        w.last_seq = last.int64(1);
      }
      last.reset();
    }
    return &writing_.emplace(session, std::move(w)).first->second;
  }

  Result<const Series*, StorageError> series_for(std::int64_t session, Writing& w,
                                                 const SessionReading& r) {
    // The returned pointer leads into w.series and lasts only until another series is added;
    // write_all() is done with it before it asks for the next one.
    for (const Series& s : w.series) {
      if (s.mode == r.mode) return &s;
    }
    // The session's first reading of a mode names the mode's unit; the
    // times of all its modes count from the first's.
    Series s{0, r.mode, r.unit, w.series.empty() ? r.t_ms : w.series.front().base_ms,
             kSummaryResolutions.front()};
    // If the first mode started at 1,000,000 and this one appears at 1,060,000, its base is still
    // 1,000,000 and its first row stores 60,000.
    Statement insert(db_,
                     "INSERT INTO series (session, mode, unit, base_ms, finest_ms) VALUES (?, ?, "
                     "?, ?, ?)");
    insert.bind(1, session).bind(2, s.mode).bind(3, s.unit).bind(4, s.base_ms).bind(5, s.finest_ms);
    if (const int code = insert.step(); code != SQLITE_DONE) return Failure{error_of(db_, code)};
    s.id = static_cast<std::int64_t>(sqlite3_last_insert_rowid(db_));
    // Cached only after the insert succeeded, so each series in the cache has its id.
    w.series.push_back(std::move(s));
    return &w.series.back();
  }

  // The tie-break of a reading at `t_ms`: one more than the session's
  // readings of that millisecond have.
  Result<std::int64_t, StorageError> next_seq(std::int64_t session, Writing& w, std::int64_t t_ms) {
    // Each call hands out a number, so it is made once per inserted row. Readings at 5000, 5000
    // and 5001 get 0, 1 and 0, whatever their modes.
    if (t_ms > w.last_ms) {
      w.last_ms = t_ms;
      w.last_seq = 0;
      return std::int64_t{0};
    }
    if (t_ms == w.last_ms) return ++w.last_seq;
    // Earlier than the latest: only an imported file's readings come so.
    Statement most(db_,
                   "SELECT max(r.seq) FROM samples r JOIN series s ON s.id = r.series WHERE "
                   "s.session = ?1 AND r.time = ?2 - s.base_ms");
    // max() answers with one row even when nothing matches, holding NULL. Each series subtracts
    // its own base, since the bases within a session copied from the first form may differ. Rows
    // inserted earlier in the same transaction count too.
    most.bind(1, session).bind(2, t_ms);
    const int code = most.step();
    if (code != SQLITE_ROW) return Failure{error_of(db_, code)};
    return most.is_null(0) ? std::int64_t{0} : most.int64(0) + 1;
  }

  Status<StorageError> write_all(const StorageBatch& batch) {
    // The order of the steps matters. Rows come first, because they load the session into writing_
    // and create the series that summaries and finest resolutions look up there; ends come last,
    // because they drop the session from it. The statements are finalized on return, before
    // write() commits or rolls back.
    Statement reading(db_,
                      "INSERT INTO samples (series, time, seq, value, open, unit) VALUES (?, ?, "
                      "?, ?, ?, ?)");
    Statement count(db_, "UPDATE sessions SET readings = readings + ? WHERE id = ?");
    // A summary may arrive in parts over several batches, and the conflict clause merges them: a
    // stored count 3, min 1.0, max 2.0, sum 4.5 and a new count 2, min 0.5, max 1.5, sum 2.0
    // become 5, 0.5, 2.0 and 6.5.
    Statement summary(db_,
                      "INSERT INTO summaries VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT DO "
                      "UPDATE SET count = count + excluded.count, min = min(min, excluded.min), "
                      "max = max(max, excluded.max), sum = sum + excluded.sum, sum_sq = sum_sq + "
                      "excluded.sum_sq");
    Statement finest(db_, "UPDATE series SET finest_ms = ? WHERE id = ?");
    Statement ended(db_, "UPDATE sessions SET ended_at = ? WHERE id = ?");
    const auto run = [&](Statement& s) -> Status<StorageError> {
      const int code = s.step();
      s.reset();
      if (code != SQLITE_DONE) return Failure{error_of(db_, code)};
      return {};
    };
    for (const auto& rows : batch.rows) {
      auto w = writing(rows.session);
      if (!w) return Failure{w.error()};
      for (const SessionReading& r : rows.readings) {
        auto series = series_for(rows.session, *w.value(), r);
        if (!series) return Failure{series.error()};
        auto seq = next_seq(rows.session, *w.value(), r.t_ms);
        if (!seq) return Failure{seq.error()};
        const Series& s = *series.value();
        reading.bind(1, s.id).bind(2, r.t_ms - s.base_ms).bind(3, seq.value());
        reading.bind(5, std::int64_t{r.open ? 1 : 0});
        // Without a value, parameter 4 stays unbound and is stored as NULL, and so does parameter
        // 6 when the unit is the series' own.
        if (r.value) reading.bind(4, *r.value);
        if (r.unit != s.unit) reading.bind(6, r.unit);
        if (auto done = run(reading); !done) return done;
      }
      // Counted in the same transaction as the rows, so a rollback takes back both.
      count.bind(1, static_cast<std::int64_t>(rows.readings.size())).bind(2, rows.session);
      if (auto done = run(count); !done) return done;
    }
    const auto series_of = [&](std::int64_t session, std::string_view mode) -> Series* {
      // Looks only in the cache and asks the database nothing; a session that is not loaded gives
      // null, and its entry is skipped.
      const auto at = writing_.find(session);
      if (at == writing_.end()) return nullptr;
      for (Series& s : at->second.series) {
        if (s.mode == mode) return &s;
      }
      return nullptr;
    };
    for (const auto& [key, s] : batch.summaries) {
      // A summary comes in the batch of a reading of its series.
      const Series* series = series_of(key.session, key.mode);
      if (!series) continue;
      summary.bind(1, series->id).bind(2, key.resolution_ms).bind(3, key.start_ms);
      summary.bind(4, static_cast<std::int64_t>(s.count)).bind(5, s.min).bind(6, s.max);
      summary.bind(7, s.sum).bind(8, s.sum_sq);
      if (auto done = run(summary); !done) return done;
    }
    for (const FinestResolution& f : batch.finest) {
      Series* series = series_of(f.session, f.mode);
      if (!series) continue;
      // The cached copy changes before the row does. If the update fails, write() clears the cache
      // along with its rollback.
      series->finest_ms = f.resolution_ms;
      finest.bind(1, f.resolution_ms).bind(2, series->id);
      if (auto done = run(finest); !done) return done;
    }
    for (const auto& [session, at] : batch.ended) {
      ended.bind(1, at).bind(2, session);
      if (auto done = run(ended); !done) return done;
      // An ended session is not written again.
      writing_.erase(session);
    }
    return {};
  }

  sqlite3* db_;
  std::string path_;
  std::map<std::int64_t, Writing> writing_;
};

// Opens the file and makes sure it holds our schema; the error says why not,
// and whether the file is damaged rather than out of reach.
struct OpenFailure {
  std::string message;
  // Decides in open_sqlite_storage() whether the file is renamed and replaced or left in place
  // with an error.
  bool damaged = false;
};

// What one step of opening gave: SQLite's code (SQLITE_OK when done) and why not.
struct StepResult {
  int code = SQLITE_OK;
  std::string message;
};

StepResult run_sql(sqlite3* db, const char* sql) {
  char* message = nullptr;
  const int code = sqlite3_exec(db, sql, nullptr, nullptr, &message);
  // Only the primary code is kept, so the comparison with SQLITE_BUSY in open_file() also catches
  // its extended forms: 261 & 0xFF is 5.
  StepResult result{code & 0xFF, message ? message : sqlite3_errstr(code)};
  sqlite3_free(message);
  return result;
}

// Makes a new file's tables, or moves a first-form file's readings into the
// compact ones, in one transaction: a second program opening the same file
// at once finds it done.
StepResult make_schema(sqlite3* db) {
  // With the lock taken only at the first write, two programs could both read version 0 and both
  // try to make the tables.
  if (auto begun = run_sql(db, "BEGIN IMMEDIATE"); begun.code != SQLITE_OK) return begun;
  int found = 0;
  bool first_form = false;
  {
    // Done with before the tables change: a table in use cannot be dropped.
    Statement version(db, "PRAGMA user_version");
    if (version.step() == SQLITE_ROW) found = static_cast<int>(version.int64(0));
    Statement shape(db, "SELECT type FROM sqlite_master WHERE name = 'readings'");
    // Version 0 alone cannot tell a new file from a first-form one. `readings` is a table in the
    // first form, a view in the compact one and absent from a new file.
    first_form = shape.step() == SQLITE_ROW && shape.text(0) == "table";
  }
  StepResult result;
  if (found > kSchemaVersion) {
    // This code does not count as damage in open_file(), so a newer program's file is refused but
    // stays where it is.
    result = {SQLITE_CANTOPEN, "written by a newer program (schema " + std::to_string(found) + ")"};
  } else if (found < kSchemaVersion) {
    // Renaming comes first because the compact schema reuses the names `summaries` and `readings`.
    std::string steps = first_form ? std::string(kRenameFirstForm) + kCompactTables + kCopyFirstForm
                                   : std::string(kSessionsTable) + kCompactTables;
    // Set inside the transaction, so the version changes together with the tables or not at all.
    steps += "PRAGMA user_version = " + std::to_string(kSchemaVersion) + ";";
    result = run_sql(db, steps.c_str());
  }
  // For a file already in the current form nothing has changed, and COMMIT only releases the lock.
  if (result.code == SQLITE_OK) result = run_sql(db, "COMMIT");
  if (result.code != SQLITE_OK) (void)run_sql(db, "ROLLBACK");
  return result;
}

Result<std::unique_ptr<SqliteStorage>, OpenFailure> open_file(const std::string& path) {
  sqlite3* db = nullptr;
  const int code = sqlite3_open_v2(
      path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // SQLite can hand out a connection even when opening fails; it holds the message and still has
  // to be closed.
  if (code != SQLITE_OK) {
    OpenFailure failure{db ? sqlite3_errmsg(db) : sqlite3_errstr(code), false};
    sqlite3_close_v2(db);
    return Failure{std::move(failure)};
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // Owns the connection from here on, so each early return below closes it, and a damaged file is
  // no longer open when open_sqlite_storage() renames it.
  auto storage = std::make_unique<SqliteStorage>(db, path);
  // foreign_keys has no effect inside a transaction, so it comes before make_schema(); it is not
  // stored in the file and is set at each opening. WAL lets other programs read during a write.
  // With synchronous NORMAL a power cut may cost the latest commits but does not corrupt the
  // database.
  const std::function<StepResult()> steps[] = {
      [&] { return run_sql(db, "PRAGMA journal_mode = WAL"); },
      [&] { return run_sql(db, "PRAGMA foreign_keys = ON"); },
      [&] { return run_sql(db, "PRAGMA synchronous = NORMAL"); },
      [&] { return make_schema(db); },
      [&] { return run_sql(db, "PRAGMA quick_check"); },
  };
  for (const auto& step : steps) {
    auto done = step();
    // Switching to WAL while another program opens the same new file answers
    // BUSY at once, without the busy handler (it could deadlock); waiting for
    // the other one is up to us here, as the handler does everywhere else.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    while (done.code == SQLITE_BUSY && std::chrono::steady_clock::now() < deadline) {
      sqlite3_sleep(5);
      done = step();
    }
    if (done.code != SQLITE_OK) {
      return Failure{
          OpenFailure{done.message, done.code == SQLITE_NOTADB || done.code == SQLITE_CORRUPT}};
    }
  }
  // quick_check answers with rows rather than an error.
  Statement check(db, "PRAGMA quick_check");
  // A single row "ok" means nothing was found; otherwise the first finding goes into the message.
  if (check.step() == SQLITE_ROW && check.text(0) != "ok") {
    return Failure{OpenFailure{"damaged: " + check.text(0), true}};
  }
  return storage;
}

std::string stamp_now() {
  // UTC to the second, for the name of a file moved aside. gmtime_r fills the local struct rather
  // than one shared between threads.
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &utc);
  return text;
}

}  // namespace

Result<OpenedStorage> open_sqlite_storage(const std::string& path) {
  std::error_code ec;
  const auto folder = std::filesystem::path(path).parent_path();
  // A bare file name has no folder to make, and a folder that exists already is no error.
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  if (ec) return Failure{path + ": its folder cannot be made: " + ec.message()};
  auto opened = open_file(path);
  if (opened) return OpenedStorage{std::move(opened).value(), ""};
  if (!opened.error().damaged) return Failure{path + ": " + opened.error().message};
  // A damaged file is kept for whoever wants to rescue it; a new one takes its place.
  const std::string why = opened.error().message;
  const std::string aside = path + ".damaged-" + stamp_now();
  std::filesystem::rename(path, aside, ec);
  if (ec) return Failure{path + ": " + why + "; it cannot be moved aside: " + ec.message()};
  // The -wal file may hold commits that the main file lacks, so it has to follow under the
  // matching name; left behind, it would lie beside the new database. Either file may be absent,
  // so these results are not checked.
  for (const char* suffix : {"-wal", "-shm"}) {
    std::filesystem::rename(path + suffix, aside + suffix, ec);
  }
  // Tried once: a failure of the new file is returned, whatever its kind, and nothing more is
  // moved aside.
  auto fresh = open_file(path);
  if (!fresh) return Failure{path + ": " + fresh.error().message};
  return OpenedStorage{std::move(fresh).value(), "History database " + path + " is damaged (" +
                                                     why + "): kept as " + aside +
                                                     "; a new one is started"};
}

StorageOpener database_storage(std::string path) {
  // The lambda keeps its own path and opens nothing until it is called, so the file is opened on
  // the thread that calls it.
  return [path = std::move(path)] { return open_sqlite_storage(path); };
}

}  // namespace lumerith
