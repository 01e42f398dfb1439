// Reply parser speed, and heap allocations per parsed reply (the records'
// own vector is the only one expected).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string_view>

#include "protocol/measurement_parser.h"

namespace {
std::atomic<long> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// GCC pairs the inlined replacement new with free and reports a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

void parse_reply(benchmark::State& state, std::string_view reply) {
  const long before = allocations.load();
  for (auto _ : state) {
    auto records = lumerith::parse_measurement_line(reply);
    benchmark::DoNotOptimize(records);
  }
  state.counters["allocs_per_reply"] = benchmark::Counter(
      static_cast<double>(allocations.load() - before), benchmark::Counter::kAvgIterations);
}

void BM_one_reading(benchmark::State& state) { parse_reply(state, "R: 2450.00 Ohm\r\n"); }
void BM_two_readings(benchmark::State& state) { parse_reply(state, "V: 3.30 V, I: 4.80 mA"); }
void BM_open_reading(benchmark::State& state) { parse_reply(state, "R: OPEN"); }
void BM_bad_reply(benchmark::State& state) { parse_reply(state, "garbage, X: 1, V: 5 mV"); }

BENCHMARK(BM_one_reading);
BENCHMARK(BM_two_readings);
BENCHMARK(BM_open_reading);
BENCHMARK(BM_bad_reply);

}  // namespace

BENCHMARK_MAIN();
