// Page-command decoding and event writing, the two ends of the spine.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "host/page_commands.h"
#include "spine/event_json.h"

namespace lumerith {
namespace {

void BM_DecodeUartConnect(benchmark::State& state) {
  const std::string text =
      R"({"action":"uart_connect","uart_config":{"port_name":"/dev/ttyUSB0","baud_rate":115200,"data_bits":8,"parity":"none","stop_bits":"1","flow_control":"none","dtr":true,"rts":true,"parse_telemetry":true}})";
  for (auto _ : state) {
    auto m = decode_ipc_message(text);
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_DecodeUartConnect);

// The same decode timed one by one, for its tail: p50 and p99 in microseconds.
void BM_DecodeUartConnectTail(benchmark::State& state) {
  const std::string text =
      R"({"action":"uart_connect","uart_config":{"port_name":"/dev/ttyUSB0","baud_rate":115200,"data_bits":8,"parity":"none","stop_bits":"1","flow_control":"none","dtr":true,"rts":true,"parse_telemetry":true}})";
  std::vector<double> micros;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto m = decode_ipc_message(text);
    benchmark::DoNotOptimize(m);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}
BENCHMARK(BM_DecodeUartConnectTail);

void BM_WriteUartRx(benchmark::State& state) {
  const AppEvent event = UartRx{"V: 3.30 V", "56 3A 20 33 2E 33 30 20 56 0D 0A", 11, "14:03:27.415",
                                {{"voltage", 3.3, "3.30", "V", false, 0.33}}};
  std::string out;
  for (auto _ : state) {
    out.clear();
    append_event_json(out, event);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_WriteUartRx);

void BM_DeliveryScriptUartRx(benchmark::State& state) {
  const AppEvent event = UartRx{"V: 3.30 V", "56 3A 20 33 2E 33 30 20 56 0D 0A", 11, "14:03:27.415",
                                {{"voltage", 3.3, "3.30", "V", false, 0.33}}};
  for (auto _ : state) benchmark::DoNotOptimize(delivery_script(event));
}
BENCHMARK(BM_DeliveryScriptUartRx);

}  // namespace
}  // namespace lumerith
