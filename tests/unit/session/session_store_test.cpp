// The session store's rules, run step by step over each storage the platform
// has: the memory, and the database file (the memory again where there is none).
#include "session/session_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/file_rows.h"
#include "session/history_query.h"
#include "session/memory_storage.h"
#include "support/event_recorder.h"

namespace lumerith {
namespace {

namespace fs = std::filesystem;
using testing::EventRecorder;

// 2026-12-31T00:00:00Z, on a bucket boundary at every resolution.
constexpr std::int64_t kT0 = 1798675200000;

// Which storage a run of the suite uses.
enum class Kept { Memory, Database };

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Gives each test its own folder and recorder and builds the store over the storage of the current
// run, so each rule is checked against both.
class SessionStore : public ::testing::TestWithParam<Kept> {
 protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("lumerith-session-test-") + test->name();
    // A parameterised test's name holds a slash, as in Name/Memory, which would make a nested
    // path.
    std::replace(name.begin(), name.end(), '/', '-');
    folder_ = fs::temp_directory_path() / name;
    // Clears what an interrupted run may have left, since an old database would bring its sessions
    // along.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // The default budget of 2 GiB is far more than these tests record, so sessions are removed for
  // space only where a test passes a small one.
  std::unique_ptr<SessionStoreCore> make(std::uint64_t budget = std::uint64_t{2} << 30) {
    SessionStoreOptions options;
    options.budget_bytes = budget;
    options.format = {kReadingsHeader, &reading_row};
    auto core = std::make_unique<SessionStoreCore>(EventProxy(recorder_), options);
    if (GetParam() == Kept::Memory) {
      core->use(std::make_unique<MemoryStorage>());
    } else {
      core->open(database_storage((folder_ / "sessions.sqlite3").string()));
    }
    return core;
  }

  // A session of `values`, one every `step_ms` from kT0, ended.
  static void record(SessionStoreCore& core, std::uint64_t live, const std::vector<double>& values,
                     std::int64_t step_ms, std::string mode = "voltage") {
    // `live` is the caller's number for the running session. The store gives the session an id of
    // its own, which tests take from SessionStarted.
    core.handle(session_cmd::Begin{live, "uart", "/dev/ttyUSB0", kT0});
    session_cmd::Readings batch{live, {}};
    for (std::size_t i = 0; i < values.size(); ++i) {
      batch.readings.push_back(
          {kT0 + static_cast<std::int64_t>(i) * step_ms, mode, values[i], "V", false});
    }
    core.handle(std::move(batch));
    // The end lies one step after the last reading: three values at 1000 ms end at kT0 + 3000.
    core.handle(session_cmd::End{live, kT0 + static_cast<std::int64_t>(values.size()) * step_ms});
  }

  History history(SessionStoreCore& core, std::int64_t session, double from, double to,
                  double points) {
    // Only events after this point are looked at, so answers to earlier queries do not count.
    const std::size_t before = recorder_->size();
    core.handle(session_cmd::Query{session, "voltage", from, to, points});
    const auto answers = recorder_->only<History>(before);
    EXPECT_EQ(answers.size(), 1u) << testing::names(recorder_->events(before)).size();
    return answers.empty() ? History{} : answers.front();
  }

  std::shared_ptr<EventRecorder> recorder_ = std::make_shared<EventRecorder>();
  fs::path folder_;
};

TEST_P(SessionStore, ASessionIsStartedCountedEndedAndListed) {
  auto core = make();
  record(*core, 1, {1, 2, 3}, 1000);
  // The session has ended, so this reading is ignored and the counts below stay at 3.
  core->handle(session_cmd::Readings{1, {{kT0, "voltage", 9.0, "V", false}}});  // after its end
  core->handle(session_cmd::List{});
  ASSERT_EQ(recorder_->only<SessionStarted>().size(), 1u);
  const SessionStarted started = recorder_->only<SessionStarted>().front();
  EXPECT_EQ(started.link, "uart");
  EXPECT_EQ(started.device, "/dev/ttyUSB0");
  const auto ended = recorder_->only<SessionEnded>();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].id, started.id);
  EXPECT_EQ(ended[0].readings, 3u);
  const auto lists = recorder_->only<SessionsList>();
  ASSERT_EQ(lists.size(), 1u);
  ASSERT_EQ(lists[0].sessions.size(), 1u);
  const SessionInfo& s = lists[0].sessions[0];
  EXPECT_EQ(s.readings, 3u);
  EXPECT_EQ(s.modes, std::vector<std::string>{"voltage"});
  EXPECT_EQ(s.started_at, started.started_at);
  ASSERT_TRUE(s.ended_at.has_value());
  EXPECT_GT(*s.ended_at, s.started_at);
}

// Few readings come each on its own; many come in buckets no more than
// asked for, whose counts add up; a reversed or empty span has none.
TEST_P(SessionStore, QueriesGiveEachReadingOrBucketsOrNothing) {
  auto core = make();
  std::vector<double> values;
  // A sine wave with a single spike of 5 added at reading 1800, to be found again in the buckets.
  for (int i = 0; i < 3600; ++i) values.push_back(std::sin(i / 60.0) + (i == 1800 ? 5 : 0));
  record(*core, 1, values, 1000);  // an hour at 1 Hz
  const std::int64_t id = recorder_->only<SessionStarted>().front().id;
  // The time of the last reading. A span includes its end, so from kT0 to here there are 3600
  // readings.
  const double end = static_cast<double>(kT0 + 3599 * 1000);
  struct Case {
    double from, to, points;
    std::size_t at_most;
    bool each;
    std::uint64_t count;
  } cases[] = {
      {static_cast<double>(kT0), static_cast<double>(kT0 + 9999), 100, 10, true, 10},
      {static_cast<double>(kT0), end, 4000, 3600, true, 3600},
      {static_cast<double>(kT0), end, 500, 500, false, 3600},
      {static_cast<double>(kT0), end, 60, 60, false, 3600},
      {static_cast<double>(kT0), end, 1e9, 3600, true, 3600},          // capped at 4,000
      {static_cast<double>(kT0) - 0.5, end + 0.5, 7, 7, false, 3600},  // fractional times
      {end, static_cast<double>(kT0), 100, 0, true, 0},                // reversed
      {end, end, 100, 0, true, 0},                                     // empty
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " " + std::to_string(c.to) + " " +
                 std::to_string(c.points));
    const History h = history(*core, id, c.from, c.to, c.points);
    EXPECT_LE(h.points.size(), c.at_most);
    // A bucket width of 0 says that the points are single readings. Empty answers report 0 as
    // well.
    EXPECT_EQ(h.bucket_ms == 0, c.each);
    EXPECT_EQ(h.unit, "V");
    std::uint64_t counted = 0;
    double top = -1e9;
    for (const HistoryPoint& p : h.points) {
      // p[4] is the number of readings in the point, and these must add up to the whole span.
      // p[1], p[3] and p[2] are its lowest, mean and highest value, in that order of size.
      counted += static_cast<std::uint64_t>(p[4]);
      top = std::max(top, p[2]);
      EXPECT_LE(p[1], p[3]);
      EXPECT_LE(p[3], p[2]);
    }
    EXPECT_EQ(counted, c.count);
    EXPECT_EQ(h.stats.count, c.count);
    if (c.count == 3600) {
      // sin(1800 / 60) + 5. Each bucket keeps its true maximum, so averaging cannot hide the
      // spike.
      EXPECT_DOUBLE_EQ(top, 5 + std::sin(30.0));  // a glitch survives any bucket width
      EXPECT_DOUBLE_EQ(*h.stats.max, top);
    }
  }
}

// A fast series keeps summaries down to the finest resolution; a span
// narrower than that asks for buckets from its readings, or from the finest
// summaries when they are too many to read.
TEST_P(SessionStore, ShortSpansOfAFastSeriesAreBucketedFromReadingsOrTheFinestSummaries) {
  auto core = make();
  record(*core, 1, std::vector<double>(40000, 1.5), 1);  // 40 s at 1,000 readings/s
  const std::int64_t id = recorder_->only<SessionStarted>().front().id;
  struct Case {
    std::int64_t span_ms;
    // The span over 4000 points, rounded up to a width the store has. 20,000 ms need 5 ms, while
    // 35,000 ms would need 8.75 and get 10, which gives 3500 points.
    std::int64_t bucket_ms;
  } cases[] = {{19999, 5}, {34999, 10}};  // 35,000 readings are too many to read
  for (const Case& c : cases) {
    SCOPED_TRACE(c.span_ms);
    const History h =
        history(*core, id, static_cast<double>(kT0), static_cast<double>(kT0 + c.span_ms), 4000);
    EXPECT_EQ(h.bucket_ms, c.bucket_ms);
    EXPECT_LE(h.points.size(), 4000u);
    // One reading per millisecond with both ends included, so a span of 19999 ms holds 20,000.
    EXPECT_EQ(h.stats.count, static_cast<std::uint64_t>(c.span_ms + 1));
  }
}

TEST_P(SessionStore, StatsAreTheSpansWhetherReadingsOrBuckets) {
  auto core = make();
  record(*core, 1, {1, 2, 3, 4, 5, 6, 7, 8}, 500);
  const std::int64_t id = recorder_->only<SessionStarted>().front().id;
  // Room for 100 points gives the eight readings themselves, 2 points force buckets. The
  // statistics must be the same either way.
  for (const double points : {100.0, 2.0}) {
    const History h =
        history(*core, id, static_cast<double>(kT0), static_cast<double>(kT0 + 3999), points);
    EXPECT_EQ(h.stats.count, 8u);
    EXPECT_DOUBLE_EQ(*h.stats.min, 1);
    EXPECT_DOUBLE_EQ(*h.stats.max, 8);
    EXPECT_DOUBLE_EQ(*h.stats.mean, 4.5);
    // The squared distances from 4.5 add up to 42. Divided by all 8 readings, not by 7, that is
    // 5.25.
    EXPECT_NEAR(*h.stats.stddev, std::sqrt(5.25), 1e-12);
  }
  // 4000 ms over 2 points make buckets of 2000 ms, which also shows that the loop above did go
  // through buckets.
  EXPECT_EQ(
      history(*core, id, static_cast<double>(kT0), static_cast<double>(kT0 + 3999), 2).bucket_ms,
      2000);
}

// A live session's newest readings wait in the store for the next write; a
// query reads them there without writing them first, and answers as it
// would once they are written: each reading, buckets from readings or from
// summaries, a series whose resolutions were chosen while it waited, and
// readings whose clock went back.
TEST_P(SessionStore, AQueryAnswersWithTheReadingsNotYetWrittenAsOnceWritten) {
  auto core = make();
  core->handle(session_cmd::Begin{1, "uart", "/dev/ttyUSB0", kT0});
  // Readings of one mode from from_ms up to but not including to_ms, so neighbouring batches do
  // not overlap.
  const auto readings = [](std::string mode, std::int64_t from_ms, std::int64_t to_ms,
                           std::int64_t step_ms) {
    session_cmd::Readings batch{1, {}};
    for (std::int64_t t = from_ms; t < to_ms; t += step_ms) {
      batch.readings.push_back({kT0 + t, mode, std::sin(static_cast<double>(t) / 700), "V", false});
    }
    return batch;
  };
  core->handle(readings("voltage", 0, 30000, 1));  // 1,000 readings/s
  // Writes the first 30 s. Everything handed over from here on stays waiting until the second
  // flush.
  core->flush();
  core->handle(readings("voltage", 30000, 40000, 1));
  auto back = readings("voltage", 29000, 29010, 1);  // the clock set back
  // These ten repeat times already written. The added 1 tells them apart from the readings they
  // share those times with.
  for (auto& r : back.readings) *r.value += 1;
  core->handle(std::move(back));
  // This mode has not been written at all yet, so its summaries exist only among the waiting
  // readings.
  auto current = readings("current", 20000, 40000, 10);  // 100/s: coarser summaries
  for (auto& r : current.readings) r.unit = "mA";
  core->handle(std::move(current));
  ASSERT_TRUE(core->has_pending());
  const std::int64_t id = recorder_->only<SessionStarted>().front().id;

  struct Case {
    std::string mode;
    std::int64_t from, to;
    double points;
  } cases[] = {
      {"voltage", 1000, 1999, 4000},    // written only: each reading
      {"voltage", 28500, 30499, 4000},  // both, with those of the clock set back
      {"voltage", 35000, 35999, 4000},  // waiting only
      {"voltage", 20000, 39999, 4000},  // buckets from readings
      {"voltage", 5000, 39999, 4000},   // too many readings: the finest summaries
      {"voltage", 0, 39999, 500},       // coarser summaries
      {"current", 20000, 39999, 1000},  // resolutions chosen since the last write
  };
  // The answers while readings wait, compared below with those after the flush.
  std::vector<History> before;
  for (const Case& c : cases) {
    core->handle(session_cmd::Query{id, c.mode, static_cast<double>(kT0 + c.from),
                                    static_cast<double>(kT0 + c.to), c.points});
    before.push_back(recorder_->only<History>().back());
  }
  // The queries must not have caused a write, or the comparison would show nothing.
  EXPECT_TRUE(core->has_pending());
  core->flush();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.mode + " " + std::to_string(c.from) + " " + std::to_string(c.to));
    core->handle(session_cmd::Query{id, c.mode, static_cast<double>(kT0 + c.from),
                                    static_cast<double>(kT0 + c.to), c.points});
    const History after = recorder_->only<History>().back();
    // Two empty answers would be equal as well, so each case has to contain something.
    EXPECT_GT(after.stats.count, 0u);
    EXPECT_EQ(before[i].unit, after.unit);
    EXPECT_EQ(before[i].bucket_ms, after.bucket_ms);
    EXPECT_EQ(before[i].stats, after.stats);
    // Compared exactly, without a tolerance: reading from two places must not change even the
    // rounding.
    EXPECT_EQ(before[i].points, after.points);
  }
}

TEST_P(SessionStore, AQueryForNoSessionIsAnError) {
  auto core = make();
  // No session named and none running.
  core->handle(session_cmd::Query{std::nullopt, "voltage", 0, 1, 10});
  // An id that was never given out.
  core->handle(session_cmd::Query{42, "voltage", 0, 1, 10});
  EXPECT_EQ(recorder_->only<HistoryError>().size(), 2u);
  EXPECT_TRUE(recorder_->only<History>().empty());
}

// Over its budget the store removes the oldest ended session and says which.
TEST_P(SessionStore, TheOldestSessionGoesFirstOverTheBudget) {
  // A budget of one byte, so the size check finds the store too large as soon as something is
  // written.
  auto core = make(1);  // any session is too much
  record(*core, 1, {1, 2}, 1000);
  // This session is still running, which leaves the first as the only one that may be removed.
  core->handle(session_cmd::Begin{2, "ble", "KX", kT0 + 10000});
  core->handle(session_cmd::Readings{2, {{kT0 + 10000, "voltage", 1.0, "V", false}}});
  core->flush();
  const auto started = recorder_->only<SessionStarted>();
  ASSERT_EQ(started.size(), 2u);
  const auto errors = recorder_->only<HistoryError>();
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(errors.front().message.find("removed session " + std::to_string(started[0].id)),
            std::string::npos)
      << errors.front().message;
  core->handle(session_cmd::List{});
  const auto lists = recorder_->only<SessionsList>();
  for (const SessionInfo& s : lists.back().sessions) {
    EXPECT_NE(s.id, started[0].id);
  }
}

TEST_P(SessionStore, DeletingASessionForgetsIt) {
  auto core = make();
  record(*core, 1, {1, 2}, 1000);
  record(*core, 2, {3}, 1000);
  const auto started = recorder_->only<SessionStarted>();
  core->handle(session_cmd::Delete{started[0].id});
  // Nobody asked for a list: deleting answers with the new one by itself.
  const auto lists = recorder_->only<SessionsList>();
  ASSERT_EQ(lists.size(), 1u);
  ASSERT_EQ(lists[0].sessions.size(), 1u);
  EXPECT_EQ(lists[0].sessions[0].id, started[1].id);
}

// Export, import, export: the same file, open readings and readings without
// a value included.
TEST_P(SessionStore, ExportImportExportGivesTheSameFile) {
  auto core = make();
  core->handle(session_cmd::Begin{1, "simulator", "KX", kT0});
  // Two readings share the time kT0 + 1, so their order has to survive too. Both lack a value but
  // only one is open, and the file must keep that difference.
  core->handle(session_cmd::Readings{1,
                                     {{kT0, "voltage", 3.3, "V", false},
                                      {kT0 + 1, "resistance", std::nullopt, "Ohm", true},
                                      {kT0 + 1, "current", std::nullopt, "mA", false},
                                      {kT0 + 2500, "voltage", -0.5, "V", false}}});
  core->handle(session_cmd::End{1, kT0 + 3000});
  const std::int64_t first = recorder_->only<SessionStarted>().front().id;
  const std::string a = (folder_ / "a.csv").string(), b = (folder_ / "b.csv").string();
  core->handle(session_cmd::Export{first, a, std::nullopt, std::nullopt});
  core->handle(session_cmd::Import{a});
  const auto imported = recorder_->only<SessionImported>();
  // An import becomes a new session with its own id, which the second export uses.
  ASSERT_EQ(imported.size(), 1u) << testing::names(recorder_->events()).back();
  EXPECT_EQ(imported[0].rows, 4u);
  EXPECT_TRUE(imported[0].skipped.empty());
  core->handle(session_cmd::Export{imported[0].id, b, std::nullopt, std::nullopt});
  const auto done = recorder_->only<ExportDone>();
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].rows, 4u);
  // Byte for byte, so times, number format, quoting and line ends all have to survive the round
  // trip.
  EXPECT_EQ(read_file(a), read_file(b));
  EXPECT_TRUE(read_file(a).starts_with(kReadingsHeader));

  // A span of it: only the readings inside.
  core->handle(
      session_cmd::Export{first, b, static_cast<double>(kT0 + 1), static_cast<double>(kT0 + 1)});
  // Both bounds are included, so a span of a single millisecond gives the two readings at that
  // time. A history query with equal bounds gives none.
  EXPECT_EQ(recorder_->only<ExportDone>().back().rows, 2u);
  // Bounds beyond any date are every reading.
  core->handle(session_cmd::Export{first, b, -1e300, 1e300});
  // These values do not fit a 64-bit integer, so the bounds must be limited before they become
  // milliseconds.
  EXPECT_EQ(recorder_->only<ExportDone>().back().rows, 4u);
}

TEST_P(SessionStore, ExportsAndImportsThatCannotBeDoneSayWhy) {
  auto core = make();
  record(*core, 1, {1}, 1000);
  const std::int64_t id = recorder_->only<SessionStarted>().front().id;
  // In turn: a session that does not exist, a path that is a folder, and a path in a folder that
  // does not exist.
  core->handle(session_cmd::Export{id + 1, (folder_ / "x.csv").string(), {}, {}});
  core->handle(session_cmd::Export{id, folder_.string(), {}, {}});
  core->handle(session_cmd::Export{id, (folder_ / "missing" / "x.csv").string(), {}, {}});
  EXPECT_EQ(recorder_->only<ExportError>().size(), 3u);
  core->handle(session_cmd::Import{folder_.string()});
  core->handle(session_cmd::Import{(folder_ / "missing.csv").string()});
  // The temporary stream is closed at the end of the statement, so the import on the next line
  // finds the whole file.
  std::ofstream(folder_ / "other.csv") << "a,b\n1,2\n";
  core->handle(session_cmd::Import{(folder_ / "other.csv").string()});
  // A correct header with no readings after it is an error, not an empty session.
  std::ofstream(folder_ / "empty.csv") << kReadingsHeader;
  core->handle(session_cmd::Import{(folder_ / "empty.csv").string()});
  EXPECT_EQ(recorder_->only<ImportError>().size(), 4u);
  EXPECT_TRUE(recorder_->only<ExportDone>().empty());
  EXPECT_TRUE(recorder_->only<SessionImported>().empty());
}

// A disk that fills: one error, then history is quiet while the rest goes on.
TEST(SessionStoreFaults, AFullDiskStopsHistoryWithOneError) {
  // Memory storage in which only writing fails; the rest works as usual.
  class FullDisk final : public MemoryStorage {
   public:
    Status<StorageError> write(const StorageBatch&) override {
      return Failure{StorageError{"database or disk is full", true}};
    }
  };
  auto recorder = std::make_shared<EventRecorder>();
  SessionStoreCore core(EventProxy(recorder), {});
  core.use(std::make_unique<FullDisk>());
  // Three sessions run into the same failure, to show that it is reported for the first alone.
  for (std::uint64_t live = 1; live <= 3; ++live) {
    core.handle(session_cmd::Begin{live, "uart", "p", kT0});
    core.handle(session_cmd::Readings{live, {{kT0, "voltage", 1.0, "V", false}}});
    core.flush();
    core.handle(session_cmd::End{live, kT0 + 1});
  }
  core.handle(session_cmd::List{});
  const auto errors = recorder->only<HistoryError>();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].message.find("History stopped: memory: database or disk is full"),
            std::string::npos)
      << errors[0].message;
  // History has stopped by the time sessions 2 and 3 begin, so they are not announced.
  EXPECT_EQ(recorder->only<SessionStarted>().size(), 1u);
  // The list is still answered after the stop.
  EXPECT_EQ(recorder->only<SessionsList>().size(), 1u);
}

// Runs each TEST_P above once per storage and puts the storage's name at the end of the test's
// name, where a number would otherwise stand.
INSTANTIATE_TEST_SUITE_P(Storages, SessionStore, ::testing::Values(Kept::Memory, Kept::Database),
                         [](const auto& info) {
                           return info.param == Kept::Memory ? "Memory" : "Database";
                         });

}  // namespace
}  // namespace lumerith
