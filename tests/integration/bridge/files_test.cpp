// Recording and capture files through the real lumerith-bridge.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/as_nobody.h"
#include "support/bridge_events.h"
#include "support/child_process.h"
#include "support/pty_pair.h"
#include "support/uart_config_json.h"

namespace lumerith {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using nlohmann::json;
using testing::ChildProcess;
using testing::PtyPair;

// The device object for the connect command. Both address forms hold the same 48 bits:
// AA:BB:CC:11:22:33 read as one hexadecimal number is 187723559281203.
const json kSimulator = {{"name", "Tarvoni KX-R9 (Demo Simulator)"},
                         {"address", "AA:BB:CC:11:22:33"},
                         {"raw_address", 187723559281203},
                         {"rssi", -46},
                         {"is_sim", true}};

using testing::uart_config_json;

// The bridge as a child; every event it writes is kept, in order.
class Bridge : public testing::BridgeEvents {
 public:
  // The arguments can be replaced so that a test can start the bridge through another program,
  // such as one that changes the user first.
  explicit Bridge(std::vector<std::string> argv = {LUMERITH_BRIDGE_PATH}) : BridgeEvents(argv) {}

  // The names of the file events so far, with their text where they have one.
  std::vector<std::string> file_events() const {
    // Gives each event as one string, so a test can compare a whole run with a plain list, for
    // instance "recording_stopped /tmp/x/b.csv 0".
    std::vector<std::string> out;
    for (const json& e : events) {
      const std::string name = e.value("event", "");
      if (!name.starts_with("recording_") && !name.starts_with("capture_")) continue;
      // Indexing a const json needs the key to be there, so this comes after the filter: the file
      // events carry a payload, other events may not.
      const json& p = e["payload"];
      // The payload's shape tells the kind: a plain string is an error text, an object with rows
      // is a stop, and an object with only a path is a start.
      if (p.is_string()) {
        out.push_back(name + " " + p.get<std::string>());
      } else if (p.contains("rows")) {
        out.push_back(name + " " + p["path"].get<std::string>() + " " + p["rows"].dump());
      } else {
        out.push_back(name + " " + p["path"].get<std::string>());
      }
    }
    return out;
  }

  // The events named `name` between the named start and stop, as the page sees them.
  std::vector<json> between(const std::string& name, const std::string& started,
                            const std::string& stopped) const {
    std::vector<json> out;
    // The flag changes before the event itself is tested, so the start belongs to the range and
    // the stop does not. A second start opens the range again, and its events are added to the
    // same list.
    bool in = false;
    for (const json& e : events) {
      const std::string n = e.value("event", "");
      if (n == started) in = true;
      if (n == stopped) in = false;
      if (in && n == name) out.push_back(e);
    }
    return out;
  }
};

// A fresh folder under the system's temporary folder, removed with its files.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp writes the unique name over the X characters, so this must be a writable array and
    // not a pointer to a literal. If it fails, path_ stays empty and the destructor removes
    // nothing.
    char name[] = "/tmp/lumerith-files-XXXXXX";
    if (::mkdtemp(name)) path_ = name;
  }
  ~TempFolder() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  const std::string& path() const { return path_; }
  // Joins with a slash and checks nothing, so the name may hold subfolders or point to something
  // that does not exist; several tests need just that.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string read_file(const std::string& path) {
  // Binary mode keeps CRLF and control bytes as they are in the file. A file that cannot be opened
  // reads as empty text, the same as an empty file.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// RFC 4180, strictly: CRLF after every record, the last included; a quote
// only around a whole field and doubled inside it; CR or LF only inside
// quotes; every record as many fields as the header. Nothing on failure.
std::optional<std::vector<std::vector<std::string>>> read_csv(const std::string& text) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string field;
  // The one cursor through the text. Each turn of the outer loop takes one field and the comma or
  // CRLF after it.
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '"') {
      // No loop condition: the way out is the closing quote or the failure for text that ends
      // first. Commas, CR and LF in between are plain content here.
      for (++i;; ++i) {
        if (i >= text.size()) return std::nullopt;  // unclosed quote
        if (text[i] == '"') {
          // Two quotes in a row stand for one, so "a""b" within its outer quotes reads as a"b. The
          // extra step skips the second quote, which would otherwise close the field.
          if (i + 1 < text.size() && text[i + 1] == '"') {
            field.push_back('"');
            ++i;
            continue;
          }
          // Past the closing quote a comma or CRLF has to follow. For "a"b the cursor stands on b,
          // and the line-end check below rejects it.
          ++i;
          break;
        }
        field.push_back(text[i]);
      }
    } else {
      // May take no characters at all: in a,,b the second field starts on a comma and is stored
      // empty.
      while (i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n') {
        if (text[i] == '"') return std::nullopt;  // a quote inside an unquoted field
        field.push_back(text[i++]);
      }
    }
    record.push_back(std::move(field));
    // A moved-from string has an unspecified value, so it is cleared before the next field is
    // built in it. The record is treated the same way further down.
    field.clear();
    if (i < text.size() && text[i] == ',') {
      ++i;
      continue;
    }
    // At the very end of the text compare() sees an empty piece and reports a difference, so a
    // last record without CRLF fails here instead of reading out of range.
    if (text.compare(i, 2, "\r\n") != 0) return std::nullopt;  // a bare CR or LF, or no line end
    i += 2;
    // The first record, the header, sets the width for the rest.
    if (!records.empty() && record.size() != records.front().size()) return std::nullopt;
    records.push_back(std::move(record));
    record.clear();
  }
  // Empty text gives an empty list and not a failure, so callers that need a header check for it
  // separately.
  return records;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A last line without a newline still counts as a line, and empty text has none. Only LF is
  // removed; a CR before it would stay.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// "2026-12-31T10:11:12.131+01:00 " is where every file row starts.
bool is_iso_time(const std::string& t) {
  // 29 is 10 for the date, 1 for the T, 12 for the time with milliseconds and 6 for the zone
  // offset. The size is tested first so the indexes are in range. Only separators are checked, not
  // the digits between them.
  return t.size() == 29 && t[4] == '-' && t[10] == 'T' && t[19] == '.' &&
         (t[23] == '+' || t[23] == '-') && t[26] == ':';
}

// The rows the page's BLE console makes, with the simulator connected, from
// the events between capture_started and capture_stopped: the files' events
// among them, as the page tells of its files there.
std::vector<std::string> sim_console_rows(const std::vector<json>& events) {
  std::vector<std::string> rows;
  bool in = false;
  for (const json& e : events) {
    const std::string n = e.value("event", "");
    // Some events have no payload, and a const json may not be indexed by a missing key, so those
    // get null. The conditional yields a temporary, which the reference keeps alive for this turn.
    const json& p = e.contains("payload") ? e["payload"] : json();
    if (n == "capture_started") {
      in = true;
      // Added here, apart from the rows below, because the start makes the capture's own first
      // line.
      rows.push_back("SIM SYS Capturing console traffic to " + p["path"].get<std::string>());
    }
    // Tested before the skip below, so the stop event leaves no row: the file is closed by then.
    if (n == "capture_stopped") in = false;
    if (!in) continue;
    if (n == "ble_frame") rows.push_back("SIM RX " + p["raw"].get<std::string>());
    if (n == "ble_tx") rows.push_back("SIM TX " + p["payload"].get<std::string>());
    if (n == "recording_started") {
      rows.push_back("SIM SYS Recording readings to " + p["path"].get<std::string>());
    }
    // The error's payload is the text itself, while the other file events carry an object.
    if (n == "recording_error") rows.push_back("SIM ERR " + p.get<std::string>());
    if (n == "recording_stopped") {
      const auto count = p["rows"].get<std::uint64_t>();
      // The wording follows the count: "Recorded 1 row to", but "Recorded 0 rows to" and "Recorded
      // 2 rows to".
      rows.push_back("SIM SYS Recorded " + std::to_string(count) + (count == 1 ? " row" : " rows") +
                     " to " + p["path"].get<std::string>());
    }
  }
  return rows;
}

// Each capture line is the time and the console row; `as_written` replaces
// the rows whose text the file escapes.
void expect_sim_console(const std::vector<std::string>& lines, const std::vector<json>& events,
                        const std::map<std::size_t, std::string>& as_written = {}) {
  auto rows = sim_console_rows(events);
  // Keys are row indexes from 0, where row 0 is the "Capturing" line. at() throws on an index past
  // the end, so a wrong key fails the test.
  for (const auto& [i, text] : as_written) rows.at(i) = text;
  // The ending stops the capture as it starts; a frame may still reach the
  // page while the file closes.
  ASSERT_TRUE(lines.size() == rows.size() || lines.size() + 1 == rows.size())
      << lines.size() << " lines for " << rows.size() << " rows";
  // Runs over the file's lines and not the rows, so the one late row allowed above is left
  // uncompared.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(is_iso_time(lines[i].substr(0, 29))) << lines[i];
    // Index 30 skips the 29 characters of the time and the space after them.
    EXPECT_EQ(lines[i].substr(30), rows[i]);
  }
}

// The events the page was given are the reference here: the expected CSV and console are rebuilt
// from them after the bridge has ended, so the test needs no knowledge of which values the
// simulator produces.
TEST(BridgeFiles, SimulatorRecordedRowByRowAsItsFramesAndCapturedAsItsConsole) {
  TempFolder folder;
  Bridge bridge;
  ASSERT_TRUE(bridge.ok());
  bridge.command({{"action", "connect"}, {"device", kSimulator}});
  ASSERT_FALSE(bridge.until("ble_connected").is_null());
  bridge.command({{"action", "start_recording"}, {"path", folder / "readings.csv"}});
  bridge.command({{"action", "start_capture"}, {"path", folder / "console.log"}});
  EXPECT_EQ(bridge.until("recording_started")["payload"]["path"], folder / "readings.csv");
  ASSERT_FALSE(bridge.until("capture_started").is_null());
  // Hostile text the page may send, in the BLE console too.
  bridge.command({{"action", "send_command"}, {"payload", "<b>\"x\"</b>,\u0001 y\u0085z"}});
  bridge.command({{"action", "set_mode"}, {"mode", "voltage"}});
  // Frames are waited for while recording, so that there are rows to compare.
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(bridge.until("ble_frame").is_null());
  bridge.command({{"action", "stop_recording"}});
  // Waiting here makes the recording end by its command, leaving just the capture for the ending
  // to stop.
  ASSERT_FALSE(bridge.until("recording_stopped").is_null());
  ASSERT_EQ(bridge.finish(), 0);  // the ending stops the capture

  const auto csv = read_csv(read_file(folder / "readings.csv"));
  ASSERT_TRUE(csv) << read_file(folder / "readings.csv");
  ASSERT_FALSE(csv->empty());
  EXPECT_EQ((*csv)[0],
            (std::vector<std::string>{"time", "link", "mode", "value", "unit", "open", "raw"}));
  std::vector<std::vector<std::string>> expected;
  std::vector<std::string> times;
  for (const json& frame : bridge.between("ble_frame", "recording_started", "recording_stopped")) {
    const json& p = frame["payload"];
    for (const json& m : p["parsed"]) {
      // One row per reading, so a frame with two readings gives two rows with the same raw text
      // and time. A null value becomes an empty field, and dump() turns the flag into true or
      // false.
      expected.push_back({"simulator", m["mode"], m["value"].is_null() ? "" : m["value"].dump(),
                          m["unit"], m["is_open"].dump(), p["raw"]});
      times.push_back(p["timestamp"]);
    }
  }
  // One more than the readings, for the header.
  ASSERT_EQ(csv->size(), expected.size() + 1);
  EXPECT_EQ(bridge.file_events().front().find("recording_started"), 0u);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& row = (*csv)[i + 1];
    EXPECT_TRUE(is_iso_time(row[0])) << row[0];
    // Twelve characters from index 11 are the clock time: 10:11:12.131 out of
    // 2026-12-31T10:11:12.131+01:00. The event carries only that part.
    EXPECT_EQ(row[0].substr(11, 12), times[i]) << "the same instant as the event's timestamp";
    std::vector<std::string> rest(row.begin() + 1, row.end());
    // The value reads back to the number the page got, and always has a dot.
    if (!expected[i][2].empty()) {
      // Index 2 is the value once the time column is dropped. It is compared as a number, since
      // the two sides may write the same number differently, and then overwritten so that the row
      // comparison below judges the other columns.
      EXPECT_NE(rest[2].find('.'), std::string::npos) << rest[2];
      EXPECT_EQ(std::stod(rest[2]), std::stod(expected[i][2]));
      rest[2] = expected[i][2];
    }
    EXPECT_EQ(rest, expected[i]) << "row " << i + 1;
  }
  // Without this flag the loop would pass quietly if the stop event were missing.
  bool rows_told = false;
  for (const json& e : bridge.events) {
    if (e.value("event", "") == "recording_stopped") {
      EXPECT_EQ(e["payload"]["rows"], expected.size());
      rows_told = true;
    }
  }
  EXPECT_TRUE(rows_told);

  const auto lines = lines_of(read_file(folder / "console.log"));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1].substr(30), "SIM TX <b>\"x\"</b>,\\x01 y\\x85z");
  // Row 1 was just checked against its literal text, so the file's own version can stand in for it
  // here.
  expect_sim_console(lines, bridge.events, {{1, lines[1].substr(30)}});
  // The count in the stop event is of console lines, the first "Capturing" line included.
  EXPECT_EQ(bridge.file_events().back(),
            "capture_stopped " + (folder / "console.log") + " " + std::to_string(lines.size()));
}

TEST(BridgeFiles, SerialTelemetryTwoReadingAndOpenLinesAndHostileTextOverAPty) {
  TempFolder folder;
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  Bridge bridge;
  ASSERT_TRUE(bridge.ok());
  bridge.command({{"action", "uart_connect"}, {"uart_config", uart_config_json(pty.slave_name())}});
  ASSERT_FALSE(bridge.until("uart_connected").is_null());
  bridge.command({{"action", "start_recording"}, {"path", folder / "r.csv"}});
  bridge.command({{"action", "start_capture"}, {"path", folder / "c.log"}});
  ASSERT_FALSE(bridge.until("capture_started").is_null());
  // Waiting for uart_rx after each write keeps the lines in separate events, and so in separate
  // capture rows.
  for (const std::string line : {"V: 3.30 V\r\n", "V: 1.50 V, I: 4.80 mA\r\n", "R: OPEN\r\n"}) {
    ASSERT_TRUE(pty.board_writes(line));
    ASSERT_FALSE(bridge.until("uart_rx").is_null());
  }
  // The s suffix keeps the NUL, where a plain literal would be cut. The lone CR does not end the
  // line, and the byte FF is not valid UTF-8.
  ASSERT_TRUE(pty.board_writes("<b>\"a,b\"</b>\rNUL\0 \xFF end\n"s));
  ASSERT_FALSE(bridge.until("uart_rx").is_null());
  // Parsing off: the page gets no reading, so the file gets no row.
  bridge.command({{"action", "uart_set_telemetry_sync"}, {"parse_telemetry", false}});
  // Sent after the parsing change, so its answer is taken as the sign that the change has been
  // handled before the board writes again.
  bridge.command({{"action", "uart_send"}, {"payload", "HELP"}});
  ASSERT_FALSE(bridge.until("uart_tx").is_null());
  ASSERT_TRUE(pty.board_writes("V: 9.99 V\n"));
  ASSERT_FALSE(bridge.until("uart_rx").is_null());
  bridge.command({{"action", "uart_disconnect"}});
  ASSERT_FALSE(bridge.until("uart_disconnected").is_null());
  // Neither file was stopped by a command, so the ending has to close both.
  ASSERT_EQ(bridge.finish(), 0);

  const auto csv = read_csv(read_file(folder / "r.csv"));
  ASSERT_TRUE(csv) << read_file(folder / "r.csv");
  std::vector<std::vector<std::string>> rows;
  for (std::size_t i = 1; i < csv->size(); ++i) {
    EXPECT_TRUE(is_iso_time((*csv)[i][0]));
    // The time differs from run to run, so it is checked for form and dropped.
    rows.emplace_back((*csv)[i].begin() + 1, (*csv)[i].end());
  }
  // Four rows from three lines: the line with two readings gives one row each for voltage and
  // current, both with the full raw text. OPEN has an empty value and the flag true. Neither the
  // hostile line nor the 9.99 V sent with parsing off appears.
  EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{
                      {"uart", "voltage", "3.3", "V", "false", "V: 3.30 V"},
                      {"uart", "voltage", "1.5", "V", "false", "V: 1.50 V, I: 4.80 mA"},
                      {"uart", "current", "4.8", "mA", "false", "V: 1.50 V, I: 4.80 mA"},
                      {"uart", "resistance", "", "Ohm", "true", "R: OPEN"},
                  }));
  std::vector<std::string> lines;
  for (const auto& line : lines_of(read_file(folder / "c.log"))) {
    EXPECT_TRUE(is_iso_time(line.substr(0, 29))) << line;
    lines.push_back(line.substr(30));
  }
  // The brackets hold the bytes as they passed, line ending included, while the text before them
  // leaves it out. So FF stays FF in the bytes but is U+FFFD in the text, and HELP shows the 0D 0A
  // sent after it. File messages are marked BLE and not SIM here because no simulator is
  // connected.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "BLE SYS Capturing console traffic to " + (folder / "c.log"),
                       "UART RX V: 3.30 V [56 3A 20 33 2E 33 30 20 56 0D 0A]",
                       "UART RX V: 1.50 V, I: 4.80 mA [56 3A 20 31 2E 35 30 20 56 2C 20 49 3A "
                       "20 34 2E 38 30 20 6D 41 0D 0A]",
                       "UART RX R: OPEN [52 3A 20 4F 50 45 4E 0D 0A]",
                       "UART RX <b>\"a,b\"</b>\\x0DNUL\\x00 \xEF\xBF\xBD end [3C 62 3E 22 61 2C 62 "
                       "22 3C 2F 62 3E 0D 4E 55 4C 00 20 FF 20 65 6E 64 0A]",
                       "UART TX HELP [48 45 4C 50 0D 0A]",
                       "UART RX V: 9.99 V [56 3A 20 39 2E 39 39 20 56 0A]",
                       "UART SYS UART port disconnected.",
                       // The ending stops the recording first, while the capture still runs.
                       "BLE SYS Recorded 4 rows to " + (folder / "r.csv"),
                   }));
  // 4 is the number of readings without the header, and 9 is the number of console lines listed
  // above.
  EXPECT_EQ(bridge.file_events(),
            (std::vector<std::string>{"recording_started " + (folder / "r.csv"),
                                      "capture_started " + (folder / "c.log"),
                                      "recording_stopped " + (folder / "r.csv") + " 4",
                                      "capture_stopped " + (folder / "c.log") + " 9"}));
}

TEST(BridgeFiles, FilesThatCannotStartSayWhyAndASecondStartStopsTheFirst) {
  TempFolder folder;
  const std::string dir = folder.path();
  // A relative path is the bridge's working folder's.
  char here[4096];
  ASSERT_TRUE(::getcwd(here, sizeof here));
  // A child inherits the working folder at its start, so the change surrounds only the bridge's
  // construction. Changing back afterwards keeps the test process out of a folder that is about to
  // be removed.
  ASSERT_EQ(::chdir(dir.c_str()), 0);
  Bridge bridge;
  ASSERT_EQ(::chdir(here), 0);
  ASSERT_TRUE(bridge.ok());
  bridge.command({{"action", "stop_recording"}});  // nothing to stop: ignored
  bridge.command({{"action", "stop_capture"}});
  // A missing path, a null and an empty string are three ways to give none, and they share one
  // answer.
  bridge.command({{"action", "start_recording"}});
  bridge.command({{"action", "start_capture"}, {"path", nullptr}});
  bridge.command({{"action", "start_recording"}, {"path", dir}});
  bridge.command({{"action", "start_capture"}, {"path", folder / "missing/c.log"}});
  bridge.command({{"action", "start_capture"}, {"path", ""}});
  // With the s suffix the NUL is part of the string; without it the path would be just "n".
  bridge.command({{"action", "start_capture"}, {"path", "n\0.log"s}});
  bridge.command({{"action", "start_recording"}, {"path", "a.csv"}});
  // Starts while a.csv is still being recorded, so the answers must show a.csv stopped before
  // b.csv starts.
  bridge.command({{"action", "start_recording"}, {"path", folder / "b.csv"}});
  ASSERT_FALSE(bridge.until("recording_started").is_null());
  ASSERT_EQ(bridge.finish(), 0);
  // Each kind's answers come in the order of its commands; the two kinds' files go on
  // side by side.
  std::vector<std::string> recordings;
  std::vector<std::string> captures;
  // Split by kind, since the order between recording and capture answers is not fixed and
  // comparing one merged list would fail at random.
  for (const auto& e : bridge.file_events())
    (e.starts_with("recording_") ? recordings : captures).push_back(e);
  // The relative a.csv is reported with its full path. Both counts are 0 because no link was
  // connected to give readings.
  EXPECT_EQ(recordings,
            (std::vector<std::string>{
                "recording_error Recording not started: no path given",
                "recording_error Recording not started: " + dir + ": Is a directory (Error 21)",
                "recording_started " + (folder / "a.csv"),
                "recording_stopped " + (folder / "a.csv") + " 0",
                "recording_started " + (folder / "b.csv"),
                "recording_stopped " + (folder / "b.csv") + " 0",
            }));
  EXPECT_EQ(captures, (std::vector<std::string>{
                          "capture_error Capture not started: no path given",
                          "capture_error Capture not started: " + (folder / "missing/c.log") +
                              ": No such file or directory (Error 2)",
                          "capture_error Capture not started: no path given",
                          "capture_error Capture not started: " + (folder / "n\\0.log") +
                              ": the path holds a NUL character",
                      }));
  // The header is written even when no reading follows.
  EXPECT_EQ(read_file(folder / "a.csv"), "time,link,mode,value,unit,open,raw\r\n");
  // Nothing was made of the path with the NUL, neither whole nor cut at the NUL.
  EXPECT_NE(::access((folder / "n").c_str(), F_OK), 0);
}

// A file system of a few KiB, filled up, for as long as it is there.
class FullDisk {
 public:
  explicit FullDisk(const std::string& where) : where_(where) {
    // Mounting needs root. Any early return leaves mounted_ false, so callers must ask ok() before
    // they count on the disk.
    if (::geteuid() != 0 || ::mkdir(where.c_str(), 0700) != 0) return;
    if (std::system(("mount -t tmpfs -o size=8k tmpfs '" + where + "' 2>/dev/null").c_str()) != 0) {
      return;
    }
    mounted_ = true;
    std::ofstream filler(where + "/filler", std::ios::binary);
    const std::string block(1024, 'x');
    // Up to 64 KiB is offered to a disk of 8 KiB, so the space runs out well before the loop's
    // limit; the first failed write ends it.
    for (int i = 0; i < 64 && filler.write(block.data(), block.size()); ++i) {
    }
  }
  ~FullDisk() {
    // Unmounts only what the constructor mounted.
    if (mounted_) std::system(("umount '" + where_ + "'").c_str());
  }
  bool ok() const { return mounted_; }

 private:
  std::string where_;
  bool mounted_ = false;
};

TEST(BridgeFiles, AFullDiskStopsTheRecordingWhileTheSimulatorAndTheCaptureGoOn) {
  TempFolder folder;
  // Declared after the folder and so destroyed before it: the file system is unmounted before the
  // folder around it is removed.
  FullDisk disk(folder / "full");
  if (!disk.ok()) GTEST_SKIP() << "needs root and tmpfs: the test mounts a small file system";
  Bridge bridge;
  ASSERT_TRUE(bridge.ok());
  bridge.command({{"action", "connect"}, {"device", kSimulator}});
  ASSERT_FALSE(bridge.until("ble_connected").is_null());
  bridge.command({{"action", "start_capture"}, {"path", folder / "c.log"}});
  ASSERT_FALSE(bridge.until("ble_frame").is_null());
  const std::string full = folder / "full/r.csv";
  bridge.command({{"action", "start_recording"}, {"path", full}});
  // No stop command was sent. The failed write itself ends the recording, with an error first and
  // the stop after it.
  ASSERT_FALSE(bridge.until("recording_stopped").is_null());
  ASSERT_FALSE(bridge.until("ble_frame").is_null());  // the link goes on
  ::kill(bridge.pid(), SIGTERM);                      // and an ending signal closes the capture
  ASSERT_EQ(bridge.finish(), 0);
  const auto events = bridge.file_events();
  // In order: capture started, recording started, its error, its stop, capture stopped. Opening
  // the file works on the full disk; only writing to it fails.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[1], "recording_started " + full);
  EXPECT_EQ(events[2],
            "recording_error Recording stopped: " + full + ": No space left on device (Error 28)");
  // Rows that did not reach the file are not counted.
  EXPECT_EQ(events[3], "recording_stopped " + full + " 0");
  const auto lines = lines_of(read_file(folder / "c.log"));
  EXPECT_EQ(events[4],
            "capture_stopped " + (folder / "c.log") + " " + std::to_string(lines.size()));
  // The recording's error is a console row too, so the capture has to hold it as a SIM ERR line.
  expect_sim_console(lines, bridge.events);
}

// A sink that never drains would hold the writer: only files on a disk are
// written, and every file command is answered at once whatever was asked.
TEST(BridgeFiles, PipesDevicesAndTerminalsAreRefusedBeforeAnythingIsWritten) {
  TempFolder folder;
  const std::string fifo = folder / "fifo";
  // The two FIFOs would block differently: opening this one for writing waits for a reader that
  // does not come, while the other opens but blocks once its buffer is full.
  const std::string lonely_fifo = folder / "lonely-fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(lonely_fifo.c_str(), 0600), 0);
  // A reader that never reads.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  Bridge bridge;
  ASSERT_TRUE(bridge.ok());
  bridge.command({{"action", "connect"}, {"device", kSimulator}});
  ASSERT_FALSE(bridge.until("ble_connected").is_null());
  for (const std::string& path : {fifo, lonely_fifo, pty.slave_name()}) {
    bridge.command({{"action", "start_capture"}, {"path", path}});
    // The short limit is part of the test: a bridge stuck in opening or writing would miss it.
    const json refused = bridge.until("capture_error", 1s);
    ASSERT_FALSE(refused.is_null()) << path;
    EXPECT_EQ(refused["payload"], "Capture not started: " + path +
                                      ": not a file on a disk (a pipe, a device or a socket "
                                      "would hold the writer); choose a file");
  }
  bridge.command({{"action", "stop_capture"}});  // nothing to stop: the commands go on
  // A device, but one that takes any amount without blocking, so it is accepted.
  bridge.command({{"action", "start_recording"}, {"path", "/dev/null"}});
  ASSERT_FALSE(bridge.until("recording_started", 1s).is_null());
  ASSERT_FALSE(bridge.until("ble_frame").is_null());
  bridge.command({{"action", "stop_recording"}});
  ASSERT_FALSE(bridge.until("recording_stopped", 1s).is_null());
  ASSERT_EQ(bridge.finish(), 0);
  char byte;
  // Zero means end of file: no writer is left and no byte is waiting. Had anything been written,
  // the read would return 1. It comes after the bridge has ended, so nothing can still arrive.
  EXPECT_EQ(::read(reader, &byte, 1), 0) << "the FIFO was written to";
  ::close(reader);
}

std::string base64_of(const std::string& bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  // Three bytes make a group of 24 bits, written as four digits of 6 bits. "GIF" is 0x474946,
  // which splits into 17, 52, 37 and 6, so "R0lG".
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t b = 0; b < 3; ++b) {
      // The cast keeps bytes from 0x80 up from being sign-extended over the rest of the group.
      // Bytes past the end count as zero.
      group = (group << 8) | (b < n ? static_cast<std::uint8_t>(bytes[i + b]) : 0u);
    }
    // n bytes make n + 1 digits; padding fills the group.
    for (std::size_t d = 0; d < 4; ++d) {
      // The shifts are 18, 12, 6 and 0. With one byte left, digits 0 and 1 are written and two
      // padding signs follow; with two left, there is one.
      text.push_back(d <= n ? kDigits[(group >> (18 - 6 * d)) & 0x3F] : '=');
    }
  }
  return text;
}

// The chart's image as the page sends it: written byte for byte where the
// command says and answered at its place; anything else is an error that
// writes nothing, and the bridge goes on.
TEST(BridgeFiles, ChartImagesAreWrittenByteForByteOrRefusedWithTheReason) {
  TempFolder folder;
  // The eight signature bytes of a PNG. What follows is not a real image, yet the save is expected
  // to work: the signature is enough for the bridge.
  std::string png = "\x89PNG\r\n\x1A\n"s;
  // Fills up to 300,000 bytes with a repeating pattern that takes in each value from 0 to 250, so
  // NUL, CR, LF and high bytes are all put to the test. The product stays below 2^32.
  for (std::uint32_t i = 0; png.size() < 300000; ++i)
    png.push_back(static_cast<char>(i * 7919 % 251));
  const std::string image = base64_of(png);
  // Beyond the 2 MiB the bridge takes, yet a command it reads.
  const std::string too_large = base64_of(png + std::string((2 << 20) - png.size() + 3, 'x'));
  FullDisk disk(folder / "full");
  struct Case {
    json command;
    std::string answer;  // the event's path, or the start of its error text; none
  };
  const std::string saved = folder / "chart.png";
  const std::string again = folder / "again.png";
  // Each expected answer is a prefix, so an error text may go on after it. The order matters,
  // because answers are matched to commands by position.
  std::vector<Case> cases = {
      {{{"png", image}, {"path", saved}}, "chart_saved " + saved},
      // A second save of the same path replaces the first.
      {{{"png", image}, {"path", again}}, "chart_saved " + again},
      {{{"png", image.substr(0, 12)}, {"path", again}}, "chart_saved " + again},
      {{{"png", image}}, "export_error save_chart_image needs a path"},
      {{{"path", folder / "none.png"}}, "export_error save_chart_image needs the image's png"},
      {{{"png", "iVBORw0K Ggo"}, {"path", folder / "a.png"}},
       "export_error Chart image not saved: the image is not base64 text"},
      {{{"png", "data:image/png;base64," + image}, {"path", folder / "b.png"}},
       "export_error Chart image not saved: the image is not base64 text"},
      {{{"png", base64_of("GIF89a, not a PNG")}, {"path", folder / "c.png"}},
       "export_error Chart image not saved: the image is not a PNG image"},
      {{{"png", too_large}, {"path", folder / "d.png"}},
       "export_error Chart image not saved: larger than 2 MiB"},
      {{{"png", 42}, {"path", folder / "e.png"}}, ""},  // not a command at all
      {{{"png", image}, {"path", folder.path()}},
       "export_error Chart image not saved: " + folder.path() + ": Is a directory (Error 21)"},
      {{{"png", image}, {"path", folder / "no/such/folder.png"}},
       "export_error Chart image not saved: " + (folder / "no/such/folder.png") +
           ": No such file or directory (Error 2)"},
  };
  // Without root the other cases still run; only this one is left out.
  if (disk.ok()) {
    cases.push_back({{{"png", image}, {"path", folder / "full/chart.png"}},
                     "export_error Chart image not saved: " + (folder / "full/chart.png") +
                         ": No space left on device (Error 28)"});
  }
  Bridge bridge;
  ASSERT_TRUE(bridge.ok());
  for (const Case& c : cases) {
    json command = c.command;
    // Added here so that the table holds only what differs between the cases.
    command["action"] = "save_chart_image";
    bridge.command(command);
  }
  // All commands were sent without waiting, and finish() gathers their answers, so this also shows
  // that a refusal does not stop the commands after it.
  ASSERT_EQ(bridge.finish(), 0);
  std::vector<std::string> answers;
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    // A case with an empty answer adds nothing, so an event for it would make the two lists differ
    // in length.
    if (!c.answer.empty()) expected.push_back(c.answer);
  }
  for (const json& e : bridge.events) {
    const std::string name = e.value("event", "");
    if (name == "chart_saved")
      answers.push_back(name + " " + e["payload"]["path"].get<std::string>());
    if (name == "export_error") answers.push_back(name + " " + e["payload"].get<std::string>());
  }
  // Fatal, since the loop below uses one index for both lists.
  ASSERT_EQ(answers.size(), expected.size());
  for (std::size_t i = 0; i < answers.size(); ++i) {
    EXPECT_TRUE(answers[i].starts_with(expected[i])) << answers[i] << "\nwanted " << expected[i];
  }
  // Compared inside EXPECT_TRUE so that a failure does not print 300,000 binary bytes.
  EXPECT_TRUE(read_file(saved) == png) << "the file is not the image";
  // Twelve base64 digits are four groups short of nothing: 12 / 4 * 3 gives 9 bytes, the signature
  // and one more. The earlier save to this path was 300,000 bytes long, so any remainder of it
  // would show.
  EXPECT_EQ(read_file(again), png.substr(0, 9));
  for (const char* name : {"none.png", "a.png", "b.png", "c.png", "d.png", "e.png"}) {
    EXPECT_FALSE(std::ifstream(folder / name).good()) << name;
  }
}

// The events of a bridge's run, by file: what the page was given between a
// file's started and stopped events.
struct FileRun {
  std::string path;
  // The count the stop event reports, kept to be checked against the file's real contents.
  std::uint64_t rows = 0;
  std::vector<std::string> readings;  // "raw value" of each reading given to the page
  std::size_t uart_rx = 0;            // serial rows given to the page
  bool stopped = false;
};

std::vector<FileRun> file_runs(const std::vector<json>& events, const std::string& kind) {
  std::vector<FileRun> runs;
  // An index and not a pointer, because adding a run may move the others in memory. It is empty
  // while no file of this kind is open.
  std::optional<std::size_t> open;
  for (const json& e : events) {
    const std::string name = e.value("event", "");
    if (name == kind + "_started") {
      // Taken before the push, so it is the index the new run will get.
      open = runs.size();
      FileRun run;
      run.path = e["payload"]["path"].get<std::string>();
      runs.push_back(std::move(run));
    } else if (name == kind + "_stopped" && open) {
      runs[*open].rows = e["payload"]["rows"].get<std::uint64_t>();
      runs[*open].stopped = true;
      open.reset();
    } else if (name == "uart_rx" && open) {
      // Serial rows outside a start and stop belong to no file and are passed over.
      ++runs[*open].uart_rx;
      for (const json& reading : e["payload"]["parsed"]) {
        // Joined as raw text and value, so "V: 3.30 V" with 3.3 becomes "V: 3.30 V 3.3". The CSV
        // columns are joined the same way later.
        runs[*open].readings.push_back(e["payload"]["raw"].get<std::string>() + " " +
                                       reading["value"].dump());
      }
    }
  }
  return runs;
}

// Every file holds exactly the readings and console rows printed between its
// started and stopped events, wherever the stop falls in a stream and however
// the program ends.
TEST(BridgeFiles, UnderAStreamEveryFileHoldsWhatWasPrintedBetweenItsStartAndItsStop) {
  // A fixed seed repeats the same delays in each run, though where they fall in the stream still
  // depends on the machine.
  std::mt19937 random(20270101);
  const char* endings[] = {"stop", "exit_app", "end of input", "SIGTERM", "SIGINT", "SIGHUP"};
  std::size_t files = 0;
  std::size_t stops = 0;
  for (const char* ending : endings) {
    TempFolder folder;
    PtyPair pty(testing::PtyMode::kRaw);
    ASSERT_TRUE(pty.ok());
    Bridge bridge;
    ASSERT_TRUE(bridge.ok());
    bridge.command(
        {{"action", "uart_connect"}, {"uart_config", uart_config_json(pty.slave_name())}});
    ASSERT_FALSE(bridge.until("uart_connected").is_null());
    // Declared last, so the streaming ends before the bridge and the pty it uses are destroyed.
    testing::StreamingBoard board(pty);
    // Plain stops get many rounds because each one cuts the stream at another point. For the other
    // endings the last round is the one that matters.
    const int rounds = std::string(ending) == "stop" ? 50 : 3;
    for (int i = 0; i < rounds; ++i) {
      const std::string n = std::to_string(i);
      bridge.command({{"action", "start_recording"}, {"path", folder / ("r" + n + ".csv")}});
      bridge.command({{"action", "start_capture"}, {"path", folder / ("c" + n + ".log")}});
      // Between 10 and 209 ms of streaming per file.
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 200 + 10));
      // For the other endings the last round's files stay open, so that the ending itself has to
      // stop them.
      if (i + 1 < rounds || std::string(ending) == "stop") {
        bridge.command({{"action", "stop_recording"}});
        // About half of the rounds leave up to 29 ms between the two stops, so the recording and
        // the capture end at different places in the stream.
        if (random() % 2) std::this_thread::sleep_for(std::chrono::milliseconds(random() % 30));
        bridge.command({{"action", "stop_capture"}});
        stops += 2;
      }
    }
    int status = -1;
    const std::string how = ending;
    if (how == "exit_app") {
      bridge.command({{"action", "exit_app"}});
    } else if (how.starts_with("SIG")) {
      // A signal ends the program at once: the files asked for must be open first.
      for (const char* started : {"recording_started", "capture_started"}) {
        // Counts the starts already kept before reading on: earlier waits may have taken some in,
        // and with three rounds three of each are needed.
        while (std::count_if(bridge.events.begin(), bridge.events.end(), [&](const json& e) {
                 return e.value("event", "") == started;
               }) < rounds) {
          ASSERT_FALSE(bridge.until(started).is_null()) << ending;
        }
      }
      ::kill(bridge.pid(), how == "SIGTERM" ? SIGTERM : how == "SIGINT" ? SIGINT : SIGHUP);
    }
    // For "stop" and "end of input" nothing special was sent before this, so finish() alone brings
    // the end.
    status = bridge.finish();
    EXPECT_EQ(status, 0) << ending;

    const auto recordings = file_runs(bridge.events, "recording");
    const auto captures = file_runs(bridge.events, "capture");
    // Fatal and checked first: a file that did not start would otherwise just be missing from the
    // comparison.
    ASSERT_EQ(recordings.size(), static_cast<std::size_t>(rounds)) << ending;
    ASSERT_EQ(captures.size(), static_cast<std::size_t>(rounds)) << ending;
    for (const FileRun& run : recordings) {
      ++files;
      EXPECT_TRUE(run.stopped) << run.path;
      const auto csv = read_csv(read_file(run.path));
      ASSERT_TRUE(csv) << run.path;
      std::vector<std::string> written;
      for (std::size_t i = 1; i < csv->size(); ++i) {
        // Column 6 is the raw text and column 3 the value, in the form file_runs() gives the
        // readings.
        written.push_back((*csv)[i][6] + " " + (*csv)[i][3]);
      }
      EXPECT_EQ(written, run.readings) << run.path << " after " << ending;
      // Counts readings only; the header is no row.
      EXPECT_EQ(run.rows, run.readings.size()) << run.path;
    }
    for (const FileRun& run : captures) {
      ++files;
      EXPECT_TRUE(run.stopped) << run.path;
      const auto lines = lines_of(read_file(run.path));
      std::size_t rx = 0;
      // Adds one for each serial line received. Other console lines, such as those about the
      // files, are left out here but do count in the total below.
      for (const auto& line : lines) rx += line.find(" UART RX ") != std::string::npos;
      EXPECT_EQ(rx, run.uart_rx) << run.path << " after " << ending;
      EXPECT_EQ(run.rows, lines.size()) << run.path;
    }
  }
  std::printf("%zu files compared, %zu stops\n", files, stops);
}

using testing::as_nobody;
using testing::others_may_run;

TEST(BridgeFiles, AnUnprivilegedUserIsToldThatAFileOrFolderIsNotTheirsToWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the test runs the bridge as nobody";
  const passwd* nobody = ::getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "needs the user 'nobody'";
  // Gives the command words to put before the bridge's own path, or nothing when no suitable tool
  // is found.
  const auto runner = as_nobody(*nobody);
  if (!runner) GTEST_SKIP() << "needs setpriv or runuser (util-linux) to run as nobody";
  if (!others_may_run(LUMERITH_BRIDGE_PATH)) GTEST_SKIP() << "nobody may not run the bridge";
  TempFolder folder;
  // mkdtemp makes the folder open to its owner only. With 0755 the other user can reach mine.csv,
  // so the refusal comes from the file's own mode.
  ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);  // root's, nobody may look but not write
  { std::ofstream(folder / "mine.csv") << "kept\n"; }
  ASSERT_EQ(::chmod((folder / "mine.csv").c_str(), 0644), 0);

  std::vector<std::string> argv = *runner;
  argv.emplace_back(LUMERITH_BRIDGE_PATH);
  Bridge bridge(argv);
  ASSERT_TRUE(bridge.ok());
  bridge.command({{"action", "start_recording"}, {"path", folder / "mine.csv"}});
  // The two commands test different permissions: the recording needs write access to an existing
  // file, the capture needs it to the folder to create one.
  bridge.command({{"action", "start_capture"}, {"path", folder / "new.log"}});
  ASSERT_FALSE(bridge.until("capture_error").is_null());
  ASSERT_EQ(bridge.finish(), 0);
  EXPECT_EQ(bridge.file_events(),
            (std::vector<std::string>{"recording_error Recording not started: " +
                                          (folder / "mine.csv") + ": Permission denied (Error 13)",
                                      "capture_error Capture not started: " + (folder / "new.log") +
                                          ": Permission denied (Error 13)"}));
  // The refused start must not have emptied the file either.
  EXPECT_EQ(read_file(folder / "mine.csv"), "kept\n");
}

}  // namespace
}  // namespace lumerith
