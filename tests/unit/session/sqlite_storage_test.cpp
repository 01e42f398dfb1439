// The database file as a user reads it with SQLite, and a file written in the
// first form (a row per reading naming its mode and unit, an index beside it)
// opened by this program: its sessions are all still there.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "session/session_store.h"
#include "support/event_recorder.h"

namespace lumerith {
namespace {

namespace fs = std::filesystem;
using testing::EventRecorder;
using Rows = std::vector<std::vector<std::string>>;

// A whole hour in UTC, so it is also the start of an hour summary. The time of 01:00 at +01:00 in
// the first form's rows below is this same instant.
constexpr std::int64_t kT0 = 1798675200000;

// The rows of `sql`, each column as text ("NULL" for none), the column names first.
Rows query(const fs::path& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  Rows rows;
  // Without the CREATE flag a missing file is an error here, instead of a new empty database whose
  // queries fail for a less obvious reason.
  EXPECT_EQ(sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  std::vector<std::string> names;
  for (int i = 0; i < sqlite3_column_count(stmt); ++i)
    names.push_back(sqlite3_column_name(stmt, i));
  rows.push_back(names);
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      // Null for an SQL NULL. Otherwise the text belongs to SQLite and lasts only until the next
      // step, so it is copied into the row. Reals come out in SQLite's own form, 1250 as "1250.0".
      const auto* text = sqlite3_column_text(stmt, i);
      row.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
    }
    rows.push_back(row);
  }
  // The statement goes first: sqlite3_close refuses to close a connection that still has one.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

// Runs all the statements in `sql`, one after another. Unlike query(), it creates the file if
// there is none, which the test of the first form relies on.
void exec(const fs::path& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
      << (message ? message : "");
  // SQLite allocated the message, so SQLite must free it; null, when nothing failed, is allowed.
  sqlite3_free(message);
  sqlite3_close(db);
}

// Readings of two modes, in one millisecond too, open, without a value, and
// one in a unit other than its mode's first.
const std::vector<SessionReading> kReadings{
    {kT0, "voltage", 3.3012, "V", false},
    {kT0 + 1, "resistance", std::nullopt, "Ohm", true},
    {kT0 + 1, "voltage", -0.25, "V", false},
    {kT0 + 1, "current", std::nullopt, "mA", false},
    {kT0 + 2500, "voltage", 1250.0, "mV", false},
    {kT0 + 3600000, "voltage", 3.5, "V", false},
};

// Gives each test a folder named after it, so tests running side by side do not share a database.
// The folder is cleared before the test as well as after, in case an earlier run stopped halfway.
class SqliteStorage : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              (std::string("lumerith-sqlite-test-") +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    db_ = folder_ / "sessions.sqlite3";
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Opens a store on the test's file, creating it or taking up what an earlier store left. All
  // stores of a test report to the same recorder, so events of earlier openings are still in it.
  std::unique_ptr<SessionStoreCore> open() {
    auto core = std::make_unique<SessionStoreCore>(EventProxy(recorder_), SessionStoreOptions{});
    core->open(database_storage(db_.string()));
    return core;
  }

  // The session's readings in the order the store gives them.
  static std::vector<SessionReading> readings_of(SessionStoreCore& core, std::int64_t session) {
    // Visits the widest possible time range. The visitor returns true each time so that the visit
    // goes on to the last reading.
    std::vector<SessionReading> found;
    EXPECT_TRUE(core.storage()
                    ->visit_readings(session, "", INT64_MIN, INT64_MAX,
                                     [&](const SessionReading& r) {
                                       found.push_back(r);
                                       return true;
                                     })
                    .ok());
    return found;
  }

  std::shared_ptr<EventRecorder> recorder_ = std::make_shared<EventRecorder>();
  fs::path folder_;
  fs::path db_;
};

// Writes a session through the store, then reads the file with plain SQL, as a user's own tool
// would. The inner block matters: the store is destroyed at its end, and with no flush before it
// the rows must be in the file by then.
TEST_F(SqliteStorage, TheReadingsViewHasTheDocumentedColumns) {
  {
    auto core = open();
    core->handle(session_cmd::Begin{1, "uart", "/dev/ttyUSB0", kT0});
    core->handle(session_cmd::Readings{1, kReadings});
    core->handle(session_cmd::End{1, kT0 + 3600001});
    EXPECT_TRUE(recorder_->only<HistoryError>().empty());
  }
  // The 1 in the commands is only the live number; the id in the database is the one reported by
  // SessionStarted.
  const std::string id = std::to_string(recorder_->only<SessionStarted>().front().id);
  const auto t = [](std::int64_t dt) { return std::to_string(kT0 + dt); };
  // Three readings share kT0 + 1, so sorting by mode as well fixes their order: current,
  // resistance, voltage, unlike the order they were written in. A missing value is NULL whether or
  // not the reading is open, and 1250.0 mV is not converted to volts.
  EXPECT_EQ(query(db_, "SELECT * FROM readings ORDER BY time, mode"),
            (Rows{{"session", "time", "mode", "value", "unit", "open"},
                  {id, t(0), "voltage", "3.3012", "V", "0"},
                  {id, t(1), "current", "NULL", "mA", "0"},
                  {id, t(1), "resistance", "NULL", "Ohm", "1"},
                  {id, t(1), "voltage", "-0.25", "V", "0"},
                  {id, t(2500), "voltage", "1250.0", "mV", "0"},
                  {id, t(3600000), "voltage", "3.5", "V", "0"}}));
  const Rows sessions = query(db_, "SELECT * FROM sessions");
  EXPECT_EQ(sessions.front(), (std::vector<std::string>{"id", "link", "device", "started_at",
                                                        "ended_at", "readings"}));
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[1][5], "6");
}

// An imported file's readings may go back in time: each millisecond's keep
// the order they came in.
TEST_F(SqliteStorage, ReadingsThatGoBackInTimeKeepTheirOrder) {
  // At +3 the order must be written[1], [2], [4], then [0], [3] at +5. The split into two batches
  // makes this more than sorting a batch: [2] and [4] arrive later but belong before [0], and [1]
  // must stay ahead of them.
  const std::vector<SessionReading> written{
      {kT0 + 5, "voltage", 1.0, "V", false},  {kT0 + 3, "current", 2.0, "mA", false},
      {kT0 + 3, "voltage", 3.0, "V", false},  {kT0 + 5, "voltage", 4.0, "V", false},
      {kT0 + 3, "current", 5.0, "mA", false},
  };
  auto core = open();
  core->handle(session_cmd::Begin{1, "uart", "/dev/ttyUSB0", kT0});
  core->handle(session_cmd::Readings{1, {written[0], written[1]}});
  // Puts the first batch in the file on its own, so the second has to be merged with rows already
  // stored.
  core->flush();
  core->handle(session_cmd::Readings{1, {written[2], written[3], written[4]}});
  core->flush();
  EXPECT_TRUE(recorder_->only<HistoryError>().empty());
  EXPECT_EQ(
      readings_of(*core, recorder_->only<SessionStarted>().front().id),
      (std::vector<SessionReading>{written[1], written[2], written[4], written[0], written[3]}));
}

// The first form's tables, as the program wrote them before.
constexpr const char* kFirstForm = R"sql(
CREATE TABLE sessions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  link TEXT NOT NULL,
  device TEXT NOT NULL,
  started_at TEXT NOT NULL,
  ended_at TEXT,
  readings INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE readings (
  session INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  time INTEGER NOT NULL,
  mode TEXT NOT NULL,
  value REAL,
  unit TEXT NOT NULL,
  open INTEGER NOT NULL
);
CREATE INDEX readings_by_time ON readings(session, mode, time);
CREATE TABLE modes (
  session INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  mode TEXT NOT NULL,
  unit TEXT NOT NULL,
  PRIMARY KEY (session, mode)
) WITHOUT ROWID;
CREATE TABLE summaries (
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

// std::to_string writes six decimals. That is enough for the values used here, 3.3012 becoming
// 3.301200, but one with more decimals would come back changed and fail the exact comparison.
std::string sql_value(const std::optional<double>& v) {
  return v ? std::to_string(*v) : std::string("NULL");
}

// Builds a file in the first form by hand, opens it twice with the store, and checks that
// readings, list and history survive. It then looks at the file itself and adds a new session.
TEST_F(SqliteStorage, AFileOfTheFirstFormKeepsItsSessions) {
  // Two sessions: the readings above, and one reading in a second.
  std::string sql = std::string(kFirstForm) +
                    "INSERT INTO sessions VALUES (3, 'uart', '/dev/ttyUSB0', "
                    "'2026-12-31T01:00:00.000+01:00', '2026-12-31T02:00:00.001+01:00', 6);"
                    "INSERT INTO sessions VALUES (7, 'ble', 'KX', "
                    "'2026-12-31T03:00:00.000+01:00', NULL, 1);";
  for (const SessionReading& r : kReadings) {
    sql += "INSERT INTO readings VALUES (3, " + std::to_string(r.t_ms) + ", '" + r.mode + "', " +
           sql_value(r.value) + ", '" + r.unit + "', " + (r.open ? "1" : "0") + ");";
  }
  sql += "INSERT INTO readings VALUES (7, " + std::to_string(kT0 + 7200000) +
         ", 'voltage', 4.0, 'V', 0);"
         "INSERT INTO modes VALUES (3, 'voltage', 'V'), (3, 'resistance', 'Ohm'), "
         "(3, 'current', 'mA'), (7, 'voltage', 'V');";
  // The hour summaries of session 3's voltage, as the writer kept them.
  sql += "INSERT INTO summaries VALUES (3, 'voltage', 3600000, " + std::to_string(kT0) +
         ", 3, -0.25, 1250.0, 1253.0512, 1562500 + 10.89792144 + 0.0625), (3, 'voltage', "
         "3600000, " +
         std::to_string(kT0 + 3600000) + ", 1, 3.5, 3.5, 3.5, 12.25);";
  // The summaries have to agree with the rows. The first hour holds 3.3012, -0.25 and 1250, so the
  // count is 3, the sum 1253.0512 and the sum of squares 10.89792144 + 0.0625 + 1562500. The
  // reading of 3.5 at kT0 + 3600000 opens the second hour.
  exec(db_, sql);

  // The first opening meets the old form, the second a file this program has already opened; both
  // must give the same answers.
  for (int opening = 0; opening < 2; ++opening) {
    SCOPED_TRACE(opening);
    auto core = open();
    EXPECT_TRUE(recorder_->only<HistoryError>().empty());
    EXPECT_EQ(readings_of(*core, 3), kReadings);
    EXPECT_EQ(readings_of(*core, 7),
              (std::vector<SessionReading>{{kT0 + 7200000, "voltage", 4.0, "V", false}}));
    // The recorder keeps the first opening's events, so this mark limits the lookups below to the
    // current one.
    const std::size_t before = recorder_->size();
    core->handle(session_cmd::List{});
    const auto lists = recorder_->only<SessionsList>(before);
    ASSERT_EQ(lists.size(), 1u);
    ASSERT_EQ(lists[0].sessions.size(), 2u);
    // The list has the newest session first: 7, then 3.
    const SessionInfo& first = lists[0].sessions[1];
    EXPECT_EQ(first.id, 3);
    EXPECT_EQ(first.readings, 6u);
    // Sorted by name, not in the order the modes were inserted.
    EXPECT_EQ(first.modes, (std::vector<std::string>{"current", "resistance", "voltage"}));
    // The text is kept as it was, with its offset from UTC.
    EXPECT_EQ(first.ended_at, "2026-12-31T02:00:00.001+01:00");
    EXPECT_FALSE(lists[0].sessions[0].ended_at.has_value());
    // A span too long for each reading is drawn from the summaries kept.
    core->handle(session_cmd::Query{3, "voltage", static_cast<double>(kT0),
                                    static_cast<double>(kT0 + 2 * 3600000), 1});
    const auto histories = recorder_->only<History>(before);
    ASSERT_EQ(histories.size(), 1u);
    EXPECT_EQ(histories[0].unit, "V");
    // Three readings from the first hour's summary and one from the second's.
    EXPECT_EQ(histories[0].stats.count, 4u);
    EXPECT_DOUBLE_EQ(*histories[0].stats.max, 1250.0);
  }
  // The script sets no version, and SQLite's default is 0, so the 1 was written by the store.
  EXPECT_EQ(query(db_, "PRAGMA user_version"), (Rows{{"user_version"}, {"1"}}));
  // Counts tables, indexes and views alike, so nothing with such a name may stay behind in the
  // file.
  EXPECT_EQ(query(db_, "SELECT count(*) FROM sqlite_master WHERE name LIKE 'first_%'"),
            (Rows{{"count(*)"}, {"0"}}));
  // New sessions follow the kept ones.
  auto core = open();
  core->handle(session_cmd::Begin{1, "uart", "/dev/ttyUSB0", kT0 + 9000000});
  core->handle(session_cmd::Readings{1, {{kT0 + 9000000, "voltage", 1.0, "V", false}}});
  // The store stays open while query() reads through another connection, so the new reading must
  // be written out first.
  core->flush();
  // One more than the highest id kept, 7.
  EXPECT_EQ(recorder_->only<SessionStarted>().back().id, 8);
  // Six readings of session 3, one of session 7 and the new one.
  EXPECT_EQ(query(db_, "SELECT count(*) FROM readings"), (Rows{{"count(*)"}, {"8"}}));
}

}  // namespace
}  // namespace lumerith
