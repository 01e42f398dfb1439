// Page-command decoding and event writing, the two ends of the spine, and
// what recording and capturing add to each event on the UI thread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "host/file_recorder.h"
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
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}
BENCHMARK(BM_DecodeUartConnectTail);

void BM_WriteUartRx(benchmark::State& state) {
  const AppEvent event = UartRx{"V: 3.30 V",
                                "56 3A 20 33 2E 33 30 20 56 0D 0A",
                                11,
                                "14:03:27.415",
                                {{"voltage", 3.3, "3.30", "V", false, 0.33}}};
  std::string out;
  for (auto _ : state) {
    out.clear();
    append_event_json(out, event);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_WriteUartRx);

// The shortest line a board sends, as a stream of them is written: one after
// another into the same batch.
void BM_WriteShortUartRx(benchmark::State& state) {
  const AppEvent event = UartRx{"7", "37 0A", 2, "14:03:27.415", {}};
  std::string out;
  for (auto _ : state) {
    if (out.size() > 60000) out.clear();
    append_event_json(out, event);
    out.push_back('\n');
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_WriteShortUartRx);

void BM_DeliveryScriptUartRx(benchmark::State& state) {
  const AppEvent event = UartRx{"V: 3.30 V",
                                "56 3A 20 33 2E 33 30 20 56 0D 0A",
                                11,
                                "14:03:27.415",
                                {{"voltage", 3.3, "3.30", "V", false, 0.33}}};
  for (auto _ : state) benchmark::DoNotOptimize(delivery_script(event));
}
BENCHMARK(BM_DeliveryScriptUartRx);

// Files that take every write at once: the UI thread's part alone is timed.
class DiscardingFile final : public RecordFile {
 public:
  Written write(std::string_view bytes) override { return {bytes.size(), {}}; }
  Status<FileError> sync() override { return {}; }
  Status<FileError> close() override { return {}; }
};
class DiscardingFiles final : public FileSystem {
 public:
  Result<OpenedFile, FileError> create(const std::string& path) override {
    return OpenedFile{std::make_unique<DiscardingFile>(), path};
  }
};

// Keeps the writer's events for the benchmark to hand back to the recorder.
class KeepingSink final : public EventSink {
 public:
  bool post(AppEvent& event) override {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    return true;
  }
  std::vector<AppEvent> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<AppEvent> events_;
};

// One uart_rx with a reading through the recorder with both files started:
// a CSV row and a capture line made and queued for the writer thread.
void BM_RecordAndCaptureUartRx(benchmark::State& state) {
  static DiscardingFiles files;
  auto sink = std::make_shared<KeepingSink>();
  // No bound on what waits for the writer, so that every row is queued as on a disk that keeps up.
  FileLimits limits;
  limits.queued_bytes = std::numeric_limits<std::size_t>::max() / 2;
  FileRecorder recorder(
      EventProxy(sink), files, [](const AppEvent&) {}, {}, limits);
  recorder.take(FileStart{FileKind::Recording, "r.csv"});
  recorder.take(FileStart{FileKind::Capture, "c.log"});
  for (int started = 0; started < 2;) {
    for (const AppEvent& e : sink->take()) {
      recorder.take(e);
      started +=
          std::holds_alternative<RecordingStarted>(e) || std::holds_alternative<CaptureStarted>(e);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto at = std::chrono::system_clock::now();
  const AppEvent event = UartRx{"V: 3.30 V",    "56 3A 20 33 2E 33 30 20 56 0D 0A",           11,
                                "14:03:27.415", {{"voltage", 3.3, "3.30", "V", false, 0.33}}, at};
  for (auto _ : state) benchmark::DoNotOptimize(recorder.take(event));
  auto done = std::make_shared<Completion>(1);
  recorder.close_all(done);
  (void)done->wait_until(system_clock().now() + std::chrono::seconds(10));
}
BENCHMARK(BM_RecordAndCaptureUartRx);

}  // namespace
}  // namespace lumerith
