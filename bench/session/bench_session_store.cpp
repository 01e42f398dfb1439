// The session store's thread over an SQLite file: readings written per second
// (one reading per command, as the UI thread offers them, a transaction every
// 2,000 readings, about 250 ms at 8,378 readings/s), the file's bytes per
// reading, and history queries over a 24 h session at 10 readings/s.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "session/session_store.h"

namespace lumerith {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kT0 = 1798675200000;

class NoSink final : public EventSink {
 public:
  bool post(AppEvent&) override { return true; }
};

struct Store {
  explicit Store(const std::string& name)
      : folder(fs::temp_directory_path() / ("lumerith-bench-" + name)) {
    fs::remove_all(folder);
    core = std::make_unique<SessionStoreCore>(EventProxy(std::make_shared<NoSink>()),
                                              SessionStoreOptions{});
    core->open(database_storage((folder / "sessions.sqlite3").string()));
    core->handle(session_cmd::Begin{1, "uart", "/dev/ttyUSB0", kT0});
  }
  ~Store() { fs::remove_all(folder); }
  void add(std::int64_t t, double value) {
    core->handle(session_cmd::Readings{1, {{t, "voltage", value, "V", false}}});
  }
  fs::path folder;
  std::unique_ptr<SessionStoreCore> core;
};

void BM_WriterReadings(benchmark::State& state) {
  Store store("writer");
  std::int64_t n = 0;
  for (auto _ : state) {
    store.add(kT0 + n / 8, 3.3 + static_cast<double>(n % 100) / 1000);
    if (++n % 2000 == 0) store.core->flush();
  }
  store.core->flush();
  state.SetItemsProcessed(n);
  std::uintmax_t bytes = 0;
  for (const auto& entry : fs::directory_iterator(store.folder)) bytes += entry.file_size();
  state.counters["file_bytes_per_reading"] =
      benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(n));
}
BENCHMARK(BM_WriterReadings)->Unit(benchmark::kMicrosecond)->Iterations(400000);

void BM_QueryDay(benchmark::State& state) {
  static Store store("query");
  static bool filled = false;
  constexpr std::int64_t kDay = 24 * 3600 * 1000;
  if (!filled) {
    for (std::int64_t t = 0; t < kDay; t += 100) {
      store.add(kT0 + t, 3.3 + static_cast<double>(t % 7000) / 7000);
      if (t % 200000 == 0) store.core->flush();
    }
    store.core->flush();
    filled = true;
  }
  std::mt19937_64 random(1);
  const std::int64_t span = state.range(0) * 1000;
  for (auto _ : state) {
    const std::int64_t from =
        kT0 + static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(kDay - span + 1));
    store.core->handle(session_cmd::Query{std::nullopt, "voltage", static_cast<double>(from),
                                          static_cast<double>(from + span), 2000});
  }
}
// Spans of 1 min, 10 min, 1 h, 6 h and the whole day.
BENCHMARK(BM_QueryDay)
    ->Arg(60)
    ->Arg(600)
    ->Arg(3600)
    ->Arg(21600)
    ->Arg(86400)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lumerith
