// Sessions through the real lumerith-bridge and a real database file, read
// back with SQLite: the readings of a serial board over a pseudo-terminal.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/bridge_events.h"
#include "support/pty_pair.h"
#include "support/uart_config_json.h"

namespace lumerith {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::PtyPair;

// Binary mode keeps each "\r\n" as it is on disk, which the CSV comparisons rely on. A file that
// cannot be opened gives an empty string, not an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each row of `sql` on the database file, its columns joined with '|'.
std::vector<std::string> query(const fs::path& db_path, const std::string& sql) {
  // Every failure ends in an empty result: a file that will not open skips the query, and the
  // status of sqlite3_exec is not looked at. Callers therefore compare with the exact rows they
  // expect. Opening read-only also means that a missing database is not created by looking for it.
  sqlite3* db = nullptr;
  std::vector<std::string> rows;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    // SQLite calls the lambda once per row. It captures nothing, so that it converts to a C
    // function pointer, and `rows` reaches it through the void pointer. Columns 1, uart and 400
    // become "1|uart|400"; an SQL NULL arrives as a null pointer and is written as "NULL".
    // Returning anything but 0 would stop the query.
    sqlite3_exec(
        db, sql.c_str(),
        [](void* out, int n, char** values, char**) {
          std::string row;
          for (int i = 0; i < n; ++i)
            row += (i ? "|" : "") + std::string(values[i] ? values[i] : "NULL");
          static_cast<std::vector<std::string>*>(out)->push_back(row);
          return 0;
        },
        &rows, nullptr);
  }
  // Runs after a failed open too, since SQLite may hand out a handle that still has to be
  // released; closing a null handle does nothing.
  sqlite3_close(db);
  return rows;
}

class Bridge : public testing::BridgeEvents {
 public:
  explicit Bridge(const std::vector<std::string>& arguments = {})
      : BridgeEvents(with_program(arguments)) {}

 private:
  // Static because it runs while the base class is still waiting for its argument, before any part
  // of this object exists. The program path has to come first, ahead of the options.
  static std::vector<std::string> with_program(const std::vector<std::string>& arguments) {
    std::vector<std::string> all{LUMERITH_BRIDGE_PATH};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return all;
  }
};

// The answer to a query of the voltage readings at any time, or null.
json whole_history(Bridge& bridge, int points) {
  // 9e15 lies far beyond any present time in milliseconds, yet below 2^53, so it stays an exact
  // whole number as a double.
  bridge.command({{"action", "history_query"},
                  {"mode", "voltage"},
                  {"from_ms", 0},
                  {"to_ms", 9e15},
                  {"points", points}});
  return bridge.until("history");
}

class Sessions : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests that run at the same time out of each other's
    // files. Process ids get reused, so anything left under the same name is removed before the
    // folder is made.
    folder_ = fs::temp_directory_path() /
              ("lumerith-sessions-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // A serial board that sends `lines` readings lines, then goes away; the
  // session ends with the port. `connected` runs once every reading is
  // delivered, before the port closes.
  void board_session(Bridge& bridge, int lines, const std::function<void()>& connected = {}) {
    // The pseudo-terminal lives until this function returns, so it is still there while the bridge
    // connects, reads and disconnects. A failed ASSERT leaves only this function; the calling test
    // carries on after it.
    PtyPair pty(testing::PtyMode::kRaw);
    ASSERT_TRUE(pty.ok());
    bridge.command(
        {{"action", "uart_connect"}, {"uart_config", testing::uart_config_json(pty.slave_name())}});
    ASSERT_FALSE(bridge.until("uart_connected").is_null());
    std::string text;
    for (int i = 0; i < lines; ++i) {
      // Voltages cycle through 0.50 to 9.50 while the current stays at 4.80, so each line holds
      // two readings. Ten lines add up to 50 V, which makes the mean 5.0 for any multiple of ten
      // lines.
      text += "V: " + std::to_string(i % 10) + ".50 V, I: 4.80 mA\r\n";
    }
    // Taken before the board writes, so that the count below leaves out whatever an earlier
    // session on the same bridge delivered.
    const std::size_t before = bridge.events.size();
    ASSERT_TRUE(pty.board_writes(text));
    // Every line delivered before the port closes.
    const auto readings = [&] {
      // Counts parsed readings, not events, because one uart_rx event can carry several of them.
      // It starts again from `before` on each call, so nothing has to be kept in step between
      // calls.
      std::size_t n = 0;
      for (std::size_t i = before; i < bridge.events.size(); ++i) {
        if (bridge.events[i].value("event", "") == "uart_rx") {
          n += bridge.events[i]["payload"]["parsed"].size();
        }
      }
      return n;
    };
    // Two readings a line: 200 lines are complete at 400. A null answer fails the test here
    // instead of looping on.
    while (readings() < 2u * static_cast<std::size_t>(lines)) {
      ASSERT_FALSE(bridge.until("uart_rx").is_null());
    }
    // The default is an empty std::function, which would throw if it were called.
    if (connected) connected();
    bridge.command({{"action", "uart_disconnect"}});
    ASSERT_FALSE(bridge.until("session_ended").is_null());
  }

  fs::path folder_;
};

TEST_F(Sessions, AreKeptInTheDatabaseFileWhoseFolderIsMade) {
  // Neither "not" nor "yet" exists at this point; the bridge has to make both.
  const fs::path db = folder_ / "not" / "yet" / "sessions.sqlite3";
  Bridge bridge({"--sessions", db.string()});
  board_session(bridge, 200);
  // What named() holds is the payload itself, while until() returns the whole event, read through
  // "payload".
  const json ended = bridge.named("session_ended").front();
  EXPECT_EQ(ended["readings"], 400);
  const json started = bridge.named("session_started").front();
  EXPECT_EQ(started["link"], "uart");
  EXPECT_EQ(started["id"], ended["id"]);

  bridge.command({{"action", "list_sessions"}});
  const json list = bridge.until("sessions");
  ASSERT_FALSE(list.is_null());
  ASSERT_EQ(list["payload"].size(), 1u);
  EXPECT_EQ(list["payload"][0]["readings"], 400);
  EXPECT_EQ(list["payload"][0]["modes"], json({"current", "voltage"}));

  // Asks for fewer points than the 200 voltages stored. The points may be thinned to 50, but the
  // statistics must still cover every reading: 20 cycles of 50 V give 1000 / 200 = 5.0.
  const json history = whole_history(bridge, 50);
  ASSERT_FALSE(history.is_null());
  EXPECT_LE(history["payload"]["points"].size(), 50u);
  EXPECT_EQ(history["payload"]["stats"]["count"], 200);
  EXPECT_DOUBLE_EQ(history["payload"]["stats"]["max"].get<double>(), 9.5);
  EXPECT_DOUBLE_EQ(history["payload"]["stats"]["mean"].get<double>(), 5.0);
  EXPECT_EQ(history["payload"]["unit"], "V");
  ASSERT_EQ(bridge.finish(), 0);

  // The journal mode is stored in the database file, so a new connection still sees it after the
  // bridge has ended.
  EXPECT_EQ(query(db, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  // `ended_at IS NOT NULL` yields 1 for a closed session, so with id 1 the row reads
  // "1|uart|400|1".
  const auto sessions = query(db, "SELECT id, link, readings, ended_at IS NOT NULL FROM sessions");
  EXPECT_EQ(sessions,
            std::vector<std::string>{std::to_string(started["id"].get<int>()) + "|uart|400|1"});
  EXPECT_EQ(query(db, "SELECT count(*), sum(value) FROM readings WHERE mode = 'voltage'"),
            std::vector<std::string>{"200|1000.0"});
  // Summed over all hourly rows, so the total of both modes stays 400 even if the session runs
  // across an hour boundary.
  EXPECT_EQ(query(db, "SELECT sum(count) FROM summaries WHERE resolution_ms = 3600000"),
            std::vector<std::string>{"400"});
  const auto started_at = query(db, "SELECT started_at FROM sessions");
  ASSERT_EQ(started_at.size(), 1u);
  EXPECT_EQ(started_at[0], started["started_at"]);
}

// The store writes a live session's readings a few times a second; a query
// in between still answers with every reading delivered before it.
TEST_F(Sessions, AQueryOfTheLiveSessionHoldsItsNewestReadings) {
  Bridge bridge({"--sessions", (folder_ / "sessions.sqlite3").string()});
  board_session(bridge, 300, [&] {
    // Runs while the port is still open. 4000 points are more than the 300 voltages, so each
    // reading should come back as its own point.
    const json history = whole_history(bridge, 4000);
    ASSERT_FALSE(history.is_null());
    EXPECT_EQ(history["payload"]["points"].size(), 300u);
    EXPECT_EQ(history["payload"]["stats"]["count"], 300);
    EXPECT_EQ(history["payload"]["unit"], "V");
  });
  ASSERT_EQ(bridge.finish(), 0);
}

TEST_F(Sessions, ExportImportExportGivesTheSameFile) {
  const fs::path db = folder_ / "sessions.sqlite3";
  Bridge bridge({"--sessions", db.string()});
  board_session(bridge, 50);
  const int id = bridge.named("session_started").front()["id"];
  const fs::path a = folder_ / "a.csv", b = folder_ / "b.csv";
  bridge.command({{"action", "export_session"}, {"id", id}, {"path", a.string()}});
  const json first = bridge.until("export_done");
  ASSERT_FALSE(first.is_null());
  EXPECT_EQ(first["payload"]["rows"], 100);
  bridge.command({{"action", "import_recording"}, {"path", a.string()}});
  const json imported = bridge.until("session_imported");
  ASSERT_FALSE(imported.is_null());
  EXPECT_EQ(imported["payload"]["rows"], 100);
  EXPECT_EQ(imported["payload"]["skipped"], json::array());
  // Exports the imported copy under its own new id, so the two files come from two separate
  // sessions.
  bridge.command(
      {{"action", "export_session"}, {"id", imported["payload"]["id"]}, {"path", b.string()}});
  ASSERT_FALSE(bridge.until("export_done").is_null());
  ASSERT_EQ(bridge.finish(), 0);
  EXPECT_EQ(read_file(a), read_file(b));
  EXPECT_EQ(query(db, "SELECT count(*) FROM sessions"), std::vector<std::string>{"2"});
}

// The session keeps exactly the readings the readings file gets: its export
// is the recording, but for the lines the readings came in.
TEST_F(Sessions, KeepTheRecordingsReadings) {
  Bridge bridge;
  const fs::path recording = folder_ / "recording.csv", exported = folder_ / "export.csv";
  // Started before the board connects and stopped after its session has ended, so the recording
  // spans the whole session.
  bridge.command({{"action", "start_recording"}, {"path", recording.string()}});
  ASSERT_FALSE(bridge.until("recording_started").is_null());
  board_session(bridge, 300);
  bridge.command({{"action", "stop_recording"}});
  ASSERT_FALSE(bridge.until("recording_stopped").is_null());
  const int id = bridge.named("session_started").front()["id"];
  bridge.command({{"action", "export_session"}, {"id", id}, {"path", exported.string()}});
  const json done = bridge.until("export_done");
  ASSERT_FALSE(done.is_null());
  EXPECT_EQ(done["payload"]["rows"], 600);
  EXPECT_EQ(bridge.named("recording_stopped").front()["rows"], 600);
  ASSERT_EQ(bridge.finish(), 0);
  // Every reading here is a value (open false), its raw line the last field.
  std::istringstream rows(read_file(recording));
  std::string header, without_raw;
  std::getline(rows, header);
  for (std::string row; std::getline(rows, row);) {
    // Cuts after the first ",false,", whose length is the 7, and so leaves the raw field empty.
    // The last comma would not do, as a raw line such as "V: 0.50 V, I: 4.80 mA" has one of its
    // own. The cut drops the '\r' and getline the '\n', so both are put back.
    without_raw += row.substr(0, row.find(",false,") + 7) + "\r\n";
  }
  EXPECT_EQ(header + "\n", "time,link,mode,value,unit,open,raw\r\n");
  without_raw.insert(0, header + "\n");
  EXPECT_EQ(read_file(exported), without_raw);
}

// A damaged file is kept beside the new one, and said once; sessions go on.
TEST_F(Sessions, ADamagedDatabaseIsKeptAsideForANewOne) {
  const fs::path db = folder_ / "sessions.sqlite3";
  // The temporary stream closes at the end of this statement, so the bytes are in the file before
  // the bridge starts.
  std::ofstream(db) << std::string(8192, 'x');
  Bridge bridge({"--sessions", db.string()});
  board_session(bridge, 5);
  ASSERT_EQ(bridge.finish(), 0);
  const auto errors = bridge.named("history_error");
  ASSERT_EQ(errors.size(), 1u);
  const std::string said = errors[0];
  EXPECT_NE(said.find(db.string()), std::string::npos) << said;
  EXPECT_NE(said.find("damaged"), std::string::npos) << said;
  std::vector<fs::path> aside;
  for (const auto& entry : fs::directory_iterator(folder_)) {
    if (entry.path().filename().string().starts_with("sessions.sqlite3.damaged-")) {
      aside.push_back(entry.path());
    }
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_file(aside[0]), std::string(8192, 'x'));
  EXPECT_EQ(query(db, "SELECT readings FROM sessions"), std::vector<std::string>{"10"});
}

// A database that cannot be opened leaves the sessions in memory.
TEST_F(Sessions, ADatabaseThatCannotBeOpenedLeavesThemInMemory) {
  const fs::path db = folder_ / "a-folder";
  // A folder at the database's own path is what makes opening it fail.
  fs::create_directories(db);
  Bridge bridge({"--sessions", db.string()});
  board_session(bridge, 5);
  bridge.command({{"action", "list_sessions"}});
  const json list = bridge.until("sessions");
  ASSERT_EQ(bridge.finish(), 0);
  ASSERT_FALSE(list.is_null());
  EXPECT_EQ(list["payload"][0]["readings"], 10);
  const auto errors = bridge.named("history_error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].get<std::string>().find("in memory"), std::string::npos) << errors[0];
}

// Without a path, a FIFO, a folder: an error each, and the bridge goes on.
TEST_F(Sessions, ImportsAndExportsThatCannotBeDoneAreErrors) {
  Bridge bridge;
  const fs::path fifo = folder_ / "pipe.csv";
  // Opening a FIFO for reading normally blocks until something writes to it, and nothing does
  // here, so a plain open would hang the bridge.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  bridge.command({{"action", "import_recording"}});
  bridge.command({{"action", "import_recording"}, {"path", fifo.string()}});
  bridge.command({{"action", "import_recording"}, {"path", folder_.string()}});
  bridge.command({{"action", "export_session"}, {"id", 1}});
  // This one has a path, but no session has run, so there is no id 1 to export.
  bridge.command({{"action", "export_session"}, {"id", 1}, {"path", (folder_ / "x.csv").string()}});
  bridge.command({{"action", "history_query"}, {"mode", "voltage"}});
  // The range ends before it starts; the query above gives no range at all.
  bridge.command({{"action", "history_query"}, {"mode", "voltage"}, {"from_ms", 1}, {"to_ms", 0}});
  bridge.command({{"action", "list_sessions"}});
  ASSERT_FALSE(bridge.until("sessions").is_null());
  ASSERT_EQ(bridge.finish(), 0);
  EXPECT_EQ(bridge.named("import_error").size(), 3u);
  EXPECT_EQ(bridge.named("export_error").size(), 2u);
  EXPECT_EQ(bridge.named("history_error").size(), 2u);
  EXPECT_EQ(bridge.named("sessions").front(), json::array());
}

// Two programs on one database: each keeps its own session (WAL, busy timeout).
TEST_F(Sessions, TwoBridgesShareOneDatabase) {
  const fs::path db = folder_ / "sessions.sqlite3";
  Bridge one({"--sessions", db.string()});
  Bridge two({"--sessions", db.string()});
  // Both bridges hold the database open throughout, but their sessions run one after the other, as
  // board_session returns only after its session has ended.
  board_session(one, 100);
  board_session(two, 100);
  ASSERT_EQ(one.finish(), 0);
  ASSERT_EQ(two.finish(), 0);
  EXPECT_EQ(one.named("history_error"), nlohmann::json::array_t{});
  EXPECT_EQ(two.named("history_error"), nlohmann::json::array_t{});
  EXPECT_EQ(query(db, "SELECT readings FROM sessions ORDER BY id"),
            (std::vector<std::string>{"200", "200"}));
}

}  // namespace
}  // namespace lumerith
