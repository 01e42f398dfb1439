#include "session/sqlite/sqlite_storage.h"

#include <sqlite3.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>
#include <utility>

namespace lumerith {
namespace {

constexpr int kBusyTimeoutMs = 5000;

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS sessions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  link TEXT NOT NULL,
  device TEXT NOT NULL,
  started_at TEXT NOT NULL,
  ended_at TEXT,
  readings INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS readings (
  session INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  time INTEGER NOT NULL,
  mode TEXT NOT NULL,
  value REAL,
  unit TEXT NOT NULL,
  open INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS readings_by_time ON readings(session, mode, time);
CREATE TABLE IF NOT EXISTS modes (
  session INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  mode TEXT NOT NULL,
  unit TEXT NOT NULL,
  PRIMARY KEY (session, mode)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS summaries (
  session INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  mode TEXT NOT NULL,
  resolution_ms INTEGER NOT NULL,
  start_ms INTEGER NOT NULL,
  count INTEGER NOT NULL,
  min REAL NOT NULL,
  max REAL NOT NULL,
  sum REAL NOT NULL,
  sum_sq REAL NOT NULL,
  PRIMARY KEY (session, mode, resolution_ms, start_ms)
) WITHOUT ROWID;
)sql";

StorageError error_of(sqlite3* db, int code) {
  const int primary = code & 0xFF;
  return {std::string(db ? sqlite3_errmsg(db) : sqlite3_errstr(code)), primary == SQLITE_FULL};
}

// One prepared statement, reset after each use.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    code_ = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return code_ == SQLITE_OK; }
  sqlite3_stmt* get() { return stmt_; }
  Statement& bind(int i, std::int64_t v) {
    sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  Statement& bind(int i, double v) {
    sqlite3_bind_double(stmt_, i, v);
    return *this;
  }
  Statement& bind(int i, std::string_view v) {
    sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& bind_null(int i) {
    sqlite3_bind_null(stmt_, i);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error.
  int step() { return sqlite3_step(stmt_); }
  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  std::int64_t int64(int i) { return sqlite3_column_int64(stmt_, i); }
  double real(int i) { return sqlite3_column_double(stmt_, i); }
  bool is_null(int i) { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }
  std::string text(int i) {
    const auto* p = sqlite3_column_text(stmt_, i);
    return p ? std::string(reinterpret_cast<const char*>(p),
                           static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)))
             : std::string();
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int code_ = SQLITE_OK;
};

class SqliteStorage final : public SessionStorage {
 public:
  SqliteStorage(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
  ~SqliteStorage() override { sqlite3_close_v2(db_); }

  Result<std::int64_t, StorageError> add_session(const NewSession& s) override {
    Statement insert(db_, "INSERT INTO sessions (link, device, started_at) VALUES (?, ?, ?)");
    insert.bind(1, s.link).bind(2, s.device).bind(3, s.started_at);
    if (const int code = insert.step(); code != SQLITE_DONE) return Failure{error_of(db_, code)};
    return static_cast<std::int64_t>(sqlite3_last_insert_rowid(db_));
  }

  Status<StorageError> write(const StorageBatch& batch) override {
    if (auto begun = exec("BEGIN IMMEDIATE"); !begun) return begun;
    auto written = write_all(batch);
    if (!written) {
      (void)exec("ROLLBACK");
      return written;
    }
    if (auto committed = exec("COMMIT"); !committed) {
      (void)exec("ROLLBACK");
      return committed;
    }
    return {};
  }

  Result<std::vector<SessionInfo>, StorageError> sessions() override {
    Statement list(db_,
                   "SELECT id, link, device, started_at, ended_at, readings FROM sessions "
                   "ORDER BY id DESC");
    Statement modes(db_, "SELECT mode FROM modes WHERE session = ? ORDER BY mode");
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

  Status<StorageError> visit_readings(
      std::int64_t session, std::string_view mode, std::int64_t from_ms, std::int64_t to_ms,
      const std::function<bool(const SessionReading&)>& each) override {
    Statement query(db_, mode.empty() ? "SELECT time, mode, value, unit, open FROM readings "
                                        "WHERE session = ?1 AND time BETWEEN ?3 AND ?4 "
                                        "ORDER BY time, rowid"
                                      : "SELECT time, mode, value, unit, open FROM readings "
                                        "WHERE session = ?1 AND mode = ?2 AND time BETWEEN ?3 "
                                        "AND ?4 ORDER BY time, rowid");
    query.bind(1, session).bind(3, from_ms).bind(4, to_ms);
    if (!mode.empty()) query.bind(2, mode);
    int code;
    SessionReading r;
    while ((code = query.step()) == SQLITE_ROW) {
      r.t_ms = query.int64(0);
      r.mode = query.text(1);
      r.value = query.is_null(2) ? std::nullopt : std::optional<double>(query.real(2));
      r.unit = query.text(3);
      r.open = query.int64(4) != 0;
      if (!each(r)) return {};
    }
    if (code != SQLITE_DONE) return Failure{error_of(db_, code)};
    return {};
  }

  Result<std::vector<Summary>, StorageError> summaries(std::int64_t session, std::string_view mode,
                                                       std::int64_t resolution_ms,
                                                       std::int64_t from_ms,
                                                       std::int64_t to_ms) override {
    Statement query(db_,
                    "SELECT start_ms, count, min, max, sum, sum_sq FROM summaries WHERE session = "
                    "? AND mode = ? AND resolution_ms = ? AND start_ms BETWEEN ? AND ? ORDER BY "
                    "start_ms");
    query.bind(1, session).bind(2, mode).bind(3, resolution_ms).bind(4, from_ms).bind(5, to_ms);
    std::vector<Summary> found;
    int code;
    while ((code = query.step()) == SQLITE_ROW) {
      found.push_back({query.int64(0), static_cast<std::uint64_t>(query.int64(1)), query.real(2),
                       query.real(3), query.real(4), query.real(5)});
    }
    if (code != SQLITE_DONE) return Failure{error_of(db_, code)};
    return found;
  }

  std::string unit(std::int64_t session, std::string_view mode) override {
    Statement query(db_, "SELECT unit FROM modes WHERE session = ? AND mode = ?");
    query.bind(1, session).bind(2, mode);
    return query.step() == SQLITE_ROW ? query.text(0) : std::string();
  }

  Status<StorageError> delete_session(std::int64_t session) override {
    Statement remove(db_, "DELETE FROM sessions WHERE id = ?");
    remove.bind(1, session);
    if (const int code = remove.step(); code != SQLITE_DONE) return Failure{error_of(db_, code)};
    return {};
  }

  std::uint64_t size_bytes() override {
    return pragma("page_count") > pragma("freelist_count")
               ? (pragma("page_count") - pragma("freelist_count")) * pragma("page_size")
               : 0;
  }

  std::string where() const override { return path_; }

  Status<StorageError> exec(const char* sql) {
    char* message = nullptr;
    const int code = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
    if (code == SQLITE_OK) return {};
    StorageError error{message ? message : sqlite3_errstr(code), (code & 0xFF) == SQLITE_FULL};
    sqlite3_free(message);
    return Failure{std::move(error)};
  }

 private:
  std::uint64_t pragma(const char* name) {
    Statement query(db_, (std::string("PRAGMA ") + name).c_str());
    return query.step() == SQLITE_ROW ? static_cast<std::uint64_t>(query.int64(0)) : 0;
  }

  Status<StorageError> write_all(const StorageBatch& batch) {
    Statement reading(db_,
                      "INSERT INTO readings (session, time, mode, value, unit, open) VALUES (?, ?, "
                      "?, ?, ?, ?)");
    Statement count(db_, "UPDATE sessions SET readings = readings + ? WHERE id = ?");
    Statement summary(db_,
                      "INSERT INTO summaries VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT DO "
                      "UPDATE SET count = count + excluded.count, min = min(min, excluded.min), "
                      "max = max(max, excluded.max), sum = sum + excluded.sum, sum_sq = sum_sq + "
                      "excluded.sum_sq");
    Statement ended(db_, "UPDATE sessions SET ended_at = ? WHERE id = ?");
    Statement mode(db_, "INSERT OR IGNORE INTO modes VALUES (?, ?, ?)");
    const auto run = [&](Statement& s) -> Status<StorageError> {
      const int code = s.step();
      s.reset();
      if (code != SQLITE_DONE) return Failure{error_of(db_, code)};
      return {};
    };
    for (const auto& rows : batch.rows) {
      std::set<std::string_view> modes;
      for (const SessionReading& r : rows.readings) {
        // A session's first reading of a mode names the mode's unit.
        if (modes.insert(r.mode).second) {
          mode.bind(1, rows.session).bind(2, r.mode).bind(3, r.unit);
          if (auto done = run(mode); !done) return done;
        }
        reading.bind(1, rows.session).bind(2, r.t_ms).bind(3, r.mode).bind(5, r.unit);
        reading.bind(6, std::int64_t{r.open ? 1 : 0});
        if (r.value) {
          reading.bind(4, *r.value);
        } else {
          reading.bind_null(4);
        }
        if (auto done = run(reading); !done) return done;
      }
      count.bind(1, static_cast<std::int64_t>(rows.readings.size())).bind(2, rows.session);
      if (auto done = run(count); !done) return done;
    }
    for (const auto& [key, s] : batch.summaries) {
      summary.bind(1, key.session).bind(2, key.mode).bind(3, key.resolution_ms);
      summary.bind(4, key.start_ms).bind(5, static_cast<std::int64_t>(s.count)).bind(6, s.min);
      summary.bind(7, s.max).bind(8, s.sum).bind(9, s.sum_sq);
      if (auto done = run(summary); !done) return done;
    }
    for (const auto& [session, at] : batch.ended) {
      ended.bind(1, at).bind(2, session);
      if (auto done = run(ended); !done) return done;
    }
    return {};
  }

  sqlite3* db_;
  std::string path_;
};

// Opens the file and makes sure it holds our schema; the error says why not,
// and whether the file is damaged rather than out of reach.
struct OpenFailure {
  std::string message;
  bool damaged = false;
};

Result<std::unique_ptr<SqliteStorage>, OpenFailure> open_file(const std::string& path) {
  sqlite3* db = nullptr;
  const int code = sqlite3_open_v2(
      path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (code != SQLITE_OK) {
    OpenFailure failure{db ? sqlite3_errmsg(db) : sqlite3_errstr(code), false};
    sqlite3_close_v2(db);
    return Failure{std::move(failure)};
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  auto storage = std::make_unique<SqliteStorage>(db, path);
  for (const char* step : {"PRAGMA journal_mode = WAL", "PRAGMA foreign_keys = ON",
                           "PRAGMA synchronous = NORMAL", kSchema, "PRAGMA quick_check"}) {
    auto done = storage->exec(step);
    // Switching to WAL while another program opens the same new file answers
    // BUSY at once, without the busy handler (it could deadlock); waiting for
    // the other one is up to us here, as the handler does everywhere else.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    while (!done && (sqlite3_errcode(db) & 0xFF) == SQLITE_BUSY &&
           std::chrono::steady_clock::now() < deadline) {
      sqlite3_sleep(5);
      done = storage->exec(step);
    }
    if (!done) {
      const int primary = sqlite3_errcode(db) & 0xFF;
      return Failure{
          OpenFailure{done.error().message, primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT}};
    }
  }
  // quick_check answers with rows rather than an error.
  Statement check(db, "PRAGMA quick_check");
  if (check.step() == SQLITE_ROW && check.text(0) != "ok") {
    return Failure{OpenFailure{"damaged: " + check.text(0), true}};
  }
  return storage;
}

std::string stamp_now() {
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
  for (const char* suffix : {"-wal", "-shm"}) {
    std::filesystem::rename(path + suffix, aside + suffix, ec);
  }
  auto fresh = open_file(path);
  if (!fresh) return Failure{path + ": " + fresh.error().message};
  return OpenedStorage{std::move(fresh).value(), "History database " + path + " is damaged (" +
                                                     why + "): kept as " + aside +
                                                     "; a new one is started"};
}

StorageOpener database_storage(std::string path) {
  return [path = std::move(path)] { return open_sqlite_storage(path); };
}

}  // namespace lumerith
