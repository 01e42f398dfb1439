// The session store's thread over an SQLite file: readings written per second
// (one reading per command, as the UI thread offers them, a transaction every
// 2,000 readings, about 250 ms at 8,378 readings/s); the file's bytes per
// reading after a checkpoint, for sessions of meter-like readings at the
// serial link's top rate, at 100 and at 10 readings/s, of one mode and of four
// taken in turn; and history queries of 2,000 points over random spans (1 s to
// the whole session, log-uniform, at a random start) of a 24 h session at
// 10 readings/s and of a 1 h session at 8,378 readings/s, with the size of the
// `history` event that answers over the whole session.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "session/session_store.h"
#include "spine/event_json.h"

namespace lumerith {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kT0 = 1798675200000;

// Keeps the JSON size of the latest history event.
class HistorySink final : public EventSink {
 public:
  bool post(AppEvent& event) override {
    if (std::holds_alternative<History>(event)) last_history_bytes = write_event_json(event).size();
    return true;
  }
  std::size_t last_history_bytes = 0;
};

struct Store {
  explicit Store(const std::string& name)
      : folder(fs::temp_directory_path() / ("lumerith-bench-" + name)),
        sink(std::make_shared<HistorySink>()) {
    fs::remove_all(folder);
    core = std::make_unique<SessionStoreCore>(EventProxy(sink), SessionStoreOptions{});
    core->open(database_storage(path().string()));
    core->handle(session_cmd::Begin{1, "uart", "/dev/ttyUSB0", kT0});
  }
  ~Store() { fs::remove_all(folder); }
  fs::path path() const { return folder / "sessions.sqlite3"; }
  void add(std::int64_t t, double value) {
    core->handle(session_cmd::Readings{1, {{t, "voltage", value, "V", false}}});
  }
  // Closes the database and folds its WAL in: what the file keeps.
  std::uintmax_t closed_bytes() {
    core.reset();
    sqlite3* db = nullptr;
    if (sqlite3_open(path().c_str(), &db) == SQLITE_OK) {
      sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
    std::uintmax_t bytes = 0;
    for (const auto& entry : fs::directory_iterator(folder)) bytes += entry.file_size();
    return bytes;
  }
  fs::path folder;
  std::shared_ptr<HistorySink> sink;
  std::unique_ptr<SessionStoreCore> core;
};

// A meter's modes, each drifting around its level with the digits a meter
// line has.
struct Meter {
  struct Mode {
    const char* name;
    const char* unit;
    double level;
    double scale;  // 10^decimals
  };
  static constexpr std::array<Mode, 4> kModes{{{"voltage", "V", 3.3, 1e4},
                                               {"current", "mA", 12.5, 1e3},
                                               {"resistance", "Ohm", 4700, 10},
                                               {"capacitance", "nF", 220, 100}}};
  std::mt19937_64 random{7};
  std::normal_distribution<double> noise{0, 1};
  std::array<double, 4> drift{};

  SessionReading next(std::int64_t t, std::size_t mode) {
    const Mode& m = kModes[mode];
    drift[mode] += noise(random) * 0.001;
    const double value = m.level * (1 + drift[mode] + noise(random) * 0.0005);
    return {t, m.name, std::round(value * m.scale) / m.scale, m.unit, false};
  }
};

// Writes `readings` readings at `per_second`, taking `modes` modes in turn,
// in commands of 64 and transactions of 2,000.
void fill(Store& store, std::int64_t readings, double per_second, std::size_t modes) {
  Meter meter;
  session_cmd::Readings batch{1, {}};
  for (std::int64_t i = 0; i < readings; ++i) {
    const auto t = kT0 + static_cast<std::int64_t>(static_cast<double>(i) * 1000 / per_second);
    batch.readings.push_back(meter.next(t, static_cast<std::size_t>(i) % modes));
    if (batch.readings.size() == 64) {
      store.core->handle(std::exchange(batch, session_cmd::Readings{1, {}}));
    }
    if ((i + 1) % 2000 == 0) store.core->flush();
  }
  store.core->handle(std::move(batch));
  store.core->flush();
}

void BM_WriterReadings(benchmark::State& state) {
  Store store("writer");
  std::int64_t n = 0;
  for (auto _ : state) {
    store.add(kT0 + n / 8, 3.3 + static_cast<double>(n % 100) / 1000);
    if (++n % 2000 == 0) store.core->flush();
  }
  store.core->flush();
  state.SetItemsProcessed(n);
}
BENCHMARK(BM_WriterReadings)->Unit(benchmark::kMicrosecond)->Iterations(400000);

// Args: readings per second, modes taken in turn.
void BM_DiskBytesPerReading(benchmark::State& state) {
  const double per_second = static_cast<double>(state.range(0));
  const auto modes = static_cast<std::size_t>(state.range(1));
  // Two minutes at the top rate, three hours at 10 readings/s.
  const std::int64_t readings = per_second > 1000 ? 1'000'000 : 108'000;
  for (auto _ : state) {
    Store store("disk");
    fill(store, readings, per_second, modes);
    state.counters["bytes_per_reading"] =
        static_cast<double>(store.closed_bytes()) / static_cast<double>(readings);
  }
}
BENCHMARK(BM_DiskBytesPerReading)
    ->Args({8378, 1})
    ->Args({8378, 4})
    ->Args({100, 1})  // 10 readings in each 100 ms: the most that summaries take
    ->Args({10, 1})
    ->Args({10, 4})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Args: the session's seconds, its readings per second.
void BM_QueryPercentiles(benchmark::State& state) {
  const std::int64_t seconds = state.range(0);
  const std::int64_t per_second = state.range(1);
  Store store("query");
  fill(store, seconds * per_second, static_cast<double>(per_second), 1);
  const std::int64_t whole = seconds * 1000;
  std::mt19937_64 random(1);
  std::uniform_real_distribution<double> log_span(std::log(1000.0),
                                                  std::log(static_cast<double>(whole)));
  std::vector<double> ms;
  for (auto _ : state) {
    const auto span = static_cast<std::int64_t>(std::exp(log_span(random)));
    const std::int64_t from =
        kT0 + static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(whole - span + 1));
    const auto start = std::chrono::steady_clock::now();
    store.core->handle(session_cmd::Query{std::nullopt, "voltage", static_cast<double>(from),
                                          static_cast<double>(from + span), 2000});
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
  }
  std::sort(ms.begin(), ms.end());
  const auto at = [&](double q) { return ms[static_cast<std::size_t>(q * (ms.size() - 1))]; };
  state.counters["p50_ms"] = at(0.5);
  state.counters["p99_ms"] = at(0.99);
  state.counters["max_ms"] = ms.back();
  store.core->handle(session_cmd::Query{std::nullopt, "voltage", static_cast<double>(kT0),
                                        static_cast<double>(kT0 + whole), 2000});
  state.counters["history_2000_points_bytes"] = static_cast<double>(store.sink->last_history_bytes);
}
BENCHMARK(BM_QueryPercentiles)
    ->Args({24 * 3600, 10})
    ->Args({3600, 8378})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2000);

}  // namespace
}  // namespace lumerith
