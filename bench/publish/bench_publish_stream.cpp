// Publishing at the serial link's full rate: a board writes 11-byte lines
// at 921600 baud 8N1 (8,378 readings/s) into a pseudo-terminal read by the
// real bridge, which publishes every reading at QoS 1 to a local broker; a
// subscriber checks that each arrives once, in order. The same stream runs
// first without publishing, so the bridge's own figures can be compared.
//
//   bench_publish_stream [seconds=60]
#include <mosquitto.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/support/paced_board.h"
#include "bench/support/process_stats.h"
#include "support/child_process.h"
#include "support/mosquitto_broker.h"
#include "support/pty_pair.h"

namespace {

using Clock = std::chrono::steady_clock;
using lumerith::bench::kBoardBytesPerSecond;

// 3 + 6 + 2 makes 11 bytes, and the byte counts and due times all divide or multiply by this size.
// Each line is the same, so order can be checked only by the seq in the published reading, not by
// the value.
constexpr std::string_view kLine = "V: 3.30 V\r\n";
constexpr const char* kTopic = "lab/bench";
// The bridge is given only kTopic, and its readings are awaited here, so the two constants must
// change together.
constexpr const char* kReadingTopic = "lab/bench/uart/reading";

// When the board wrote line `n` (1-based): the paced writer writes each
// millisecond what is due by then, so a line is due once its last byte is.
Clock::time_point line_due(Clock::time_point start, std::uint64_t n) {
  return start + std::chrono::nanoseconds(static_cast<long long>(
                     static_cast<double>(n * kLine.size()) * 1e9 / kBoardBytesPerSecond));
}

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

struct Percentiles {
  double p50 = 0, p99 = 0, max = 0;
};

// Takes its own copy, so sorting leaves the caller's samples in arrival order.
Percentiles percentiles(std::vector<double> v) {
  // Without this, size() - 1 would wrap round on an empty vector; no samples give zeros instead.
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  // The index is cut to a whole number, with no interpolation: of 100 values, p50 is v[49] (49.5
  // cut) and p99 is v[98] (98.01 cut).
  const auto at = [&](double q) { return v[static_cast<std::size_t>(q * (v.size() - 1))]; };
  return {at(0.5), at(0.99), v.back()};
}

// The number after `"name":` in a reading's JSON text.
std::optional<long long> member(std::string_view json, std::string_view name) {
  // The quotes and colon are part of the search, so a longer name that merely ends in `name` does
  // not match. The first match in the text wins, at whatever depth it stands.
  const std::string key = "\"" + std::string(name) + "\":";
  const auto at = json.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  // Parsing stops at the first character that is not a digit, such as the comma after the value. A
  // value that is no number gives 0, not nullopt, since only the key's absence is told apart.
  return std::strtoll(json.data() + at + key.size(), nullptr, 10);
}

// A QoS 1 subscriber on the library's own network thread, noting for each
// reading whether it came in order and how long it took.
class Subscriber {
 public:
  // Connects, starts the network thread, subscribes, then waits up to 10 s for the broker's
  // acknowledgement. A failed step returns early and leaves subscribed_ false, so the caller must
  // ask ready() before relying on the object.
  explicit Subscriber(int port) {
    mosquitto_lib_init();
    // `this` is handed to the library and comes back as `self` in both callbacks, so the object
    // must stay at one address for as long as the client lives.
    mosq_ = mosquitto_new("bench-subscriber", true, this);
    mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* self, int, int, const int*) {
      auto& s = *static_cast<Subscriber*>(self);
      std::lock_guard lock(s.mutex_);
      s.subscribed_ = true;
      s.changed_.notify_all();
    });
    mosquitto_message_callback_set(mosq_, [](mosquitto*, void* self, const mosquitto_message* m) {
      static_cast<Subscriber*>(self)->take(m);
    });
    if (mosquitto_connect(mosq_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS ||
        mosquitto_subscribe(mosq_, nullptr, kReadingTopic, 1) != MOSQ_ERR_SUCCESS) {
      return;
    }
    std::unique_lock lock(mutex_);
    // The acknowledgement may come before this wait begins; the predicate sees the flag already
    // set and returns at once.
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return subscribed_; });
  }
  ~Subscriber() {
    // The order matters: loop_stop without force waits for the network thread to end, which it
    // does only after a disconnect. Once it has ended, no callback can touch the members, and the
    // client can be destroyed.
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    mosquitto_destroy(mosq_);
    mosquitto_lib_cleanup();
  }
  bool ready() {
    std::lock_guard lock(mutex_);
    return subscribed_;
  }
  // From now on, line n of the board's stream is due at line_due(start, n).
  void expect(Clock::time_point board_start, std::uint64_t lines) {
    // Must be called before the board writes its first line, since take() measures against
    // board_start_. The count of readings is not reset here, so one Subscriber serves one
    // publishing run.
    std::lock_guard lock(mutex_);
    board_start_ = board_start;
    // Reserved up front so that the callback does not stop to move a growing vector in the middle
    // of the stream.
    from_rx_ms_.reserve(lines);
    from_board_ms_.reserve(lines);
  }
  // Waits until `n` readings have come, or `patience` has passed.
  std::uint64_t wait_for(std::uint64_t n, std::chrono::seconds patience) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, patience, [&] { return received_ >= n; });
    // The count is returned whether the target was reached or the time ran out.
    return received_;
  }
  struct Figures {
    std::uint64_t received = 0;
    std::uint64_t out_of_order = 0;  // not the seq after the one before
    std::uint64_t first_out_of_order = 0;
    Percentiles from_rx, from_board;
  };
  Figures figures() {
    std::lock_guard lock(mutex_);
    // The sample vectors are copied and sorted under the lock, so a reading that arrives meanwhile
    // waits; call this once the stream is over.
    return {received_, out_of_order_, first_out_of_order_, percentiles(from_rx_ms_),
            percentiles(from_board_ms_)};
  }

 private:
  void take(const mosquitto_message* m) {
    // Both clocks are read before the lock is taken, so waiting for the mutex is not counted as
    // latency. The steady clock is compared with the board's schedule, the system clock with t_ms,
    // which counts from the epoch.
    const auto now_steady = Clock::now();
    const double now_ms = std::chrono::duration<double, std::milli>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    const std::string_view payload(static_cast<const char*>(m->payload),
                                   static_cast<std::size_t>(m->payloadlen));
    const auto seq = member(payload, "seq");
    const auto t_ms = member(payload, "t_ms");
    std::lock_guard lock(mutex_);
    ++received_;
    const auto expected = static_cast<long long>(received_);
    // The seq is compared with the number of readings received so far. For 1, 2, 4, 5 the third
    // reading should be 3 and the fourth 4, so both 4 and 5 are counted: one gap marks the
    // readings after it too. A reading without a seq also counts.
    if (!seq || *seq != expected) {
      if (out_of_order_++ == 0) first_out_of_order_ = received_;
    }
    // t_ms is the uart_rx event's time, to the millisecond below.
    if (t_ms) from_rx_ms_.push_back(now_ms - static_cast<double>(*t_ms));
    // The seq doubles as the board's line number, which holds because each line carries one
    // reading and numbering starts at 1 with the run.
    if (seq) {
      from_board_ms_.push_back(
          ms_between(line_due(board_start_, static_cast<std::uint64_t>(*seq)), now_steady));
    }
    changed_.notify_all();
  }

  mosquitto* mosq_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool subscribed_ = false;
  Clock::time_point board_start_{};
  std::uint64_t received_ = 0;
  std::uint64_t out_of_order_ = 0;
  std::uint64_t first_out_of_order_ = 0;
  std::vector<double> from_rx_ms_;
  std::vector<double> from_board_ms_;
};

// What the bridge's own stream showed in one run.
struct StreamFigures {
  std::uint64_t lines_written = 0;
  std::uint64_t events = 0;  // uart_rx, one reading each
  std::uint64_t bytes_written = 0;
  std::uint64_t byte_len = 0;  // the events' byte_len, summed
  Percentiles event_latency;   // the board's line to the bridge's event
  // The three CPU figures are percentages of one core over the run's wall time.
  double serial_worker_cpu = 0;
  double publisher_cpu = 0;
  double bridge_cpu = 0;  // the whole process
  std::uint64_t sent = 0, dropped = 0;
};

// One run with a fresh pseudo-terminal and a fresh bridge process. A null broker means no
// publishing, and a null subscriber means nobody to wait for. A failed setup returns the figures
// as they stand, all zero.
StreamFigures run(double seconds, const lumerith::testing::MosquittoBroker* broker,
                  Subscriber* subscriber) {
  StreamFigures f;
  lumerith::testing::PtyPair pty(lumerith::testing::PtyMode::kRaw);
  if (!pty.ok()) return f;
  lumerith::testing::ChildProcess bridge({BRIDGE_PATH});
  // The broker connection is awaited before the port is opened, so the publisher is already
  // connected when the first reading comes in.
  if (broker) {
    bridge.write_line(R"({"action":"start_publishing","url":")" + broker->url() + R"(","topic":")" +
                      kTopic + R"("})");
    if (!bridge.read_until("\"connected\":true", std::chrono::seconds(10))) {
      std::fprintf(stderr, "the bridge did not connect to the broker\n");
      return f;
    }
  }
  bridge.write_line(
      R"({"action":"uart_connect","uart_config":{"port_name":")" + pty.slave_name() +
      R"(","baud_rate":921600,"data_bits":8,"parity":"none","stop_bits":"1","flow_control":"none","dtr":true,"rts":true,"parse_telemetry":true}})");
  if (!bridge.read_until("uart_connected", std::chrono::seconds(5))) {
    std::fprintf(stderr, "no uart_connected\n");
    return f;
  }
  // Whole lines only: 60 s is 5,529,600 bytes, which makes 502,690 lines.
  const auto lines_due = static_cast<std::uint64_t>(seconds * kBoardBytesPerSecond) / kLine.size();
  const double worker_before = lumerith::bench::thread_cpu_seconds(bridge.pid(), "uart-worker");
  const double publisher_before = lumerith::bench::thread_cpu_seconds(bridge.pid(), "publisher");
  const double bridge_before = lumerith::bench::cpu_seconds_of(bridge.pid());
  const auto start = Clock::now();
  if (subscriber) subscriber->expect(start, lines_due);
  // The writer needs its own thread because the bridge's output must be read while the board is
  // writing. It touches only bytes_written, which is read after the join; the loop below updates
  // other members of f.
  std::thread writer([&] { f.bytes_written = lumerith::bench::write_paced(pty, kLine, seconds); });
  std::vector<double> latency;
  latency.reserve(lines_due);
  // Ends when each due line has its event, or when the bridge has been silent for 3 s, which is
  // how a run with lost lines finishes.
  while (f.events < lines_due) {
    const auto line = bridge.read_line(std::chrono::seconds(3));
    if (!line) break;
    // Taken before the JSON is parsed, so the benchmark's own parsing stays out of this event's
    // latency.
    const auto now = Clock::now();
    if (line->find(R"("event":"uart_rx")") == std::string::npos) continue;
    // With exceptions turned off, malformed text gives a discarded value, which is skipped.
    const auto event = nlohmann::json::parse(*line, nullptr, false);
    if (event.is_discarded()) continue;
    f.byte_len += event["payload"]["byte_len"].get<std::uint64_t>();
    ++f.events;
    // The count has just gone up, so it is the 1-based line number line_due() expects: the nth
    // event is timed against the nth line.
    latency.push_back(ms_between(line_due(start, f.events), now));
  }
  writer.join();
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  f.lines_written = f.bytes_written / kLine.size();
  f.event_latency = percentiles(std::move(latency));
  // The last readings may still be on their way through the broker, so they get up to 20 s to
  // arrive before the figures are taken.
  if (subscriber) (void)subscriber->wait_for(f.lines_written, std::chrono::seconds(20));
  // For example, 0.6 CPU seconds used over 60 s of wall time is 1 %.
  const auto share = [&](double before, double after) { return 100.0 * (after - before) / wall; };
  f.serial_worker_cpu =
      share(worker_before, lumerith::bench::thread_cpu_seconds(bridge.pid(), "uart-worker"));
  f.publisher_cpu =
      share(publisher_before, lumerith::bench::thread_cpu_seconds(bridge.pid(), "publisher"));
  // CPU times are read while the bridge is still running; after exit_app there would be no process
  // to ask.
  f.bridge_cpu = share(bridge_before, lumerith::bench::cpu_seconds_of(bridge.pid()));
  if (broker) {
    bridge.write_line(R"({"action":"stop_publishing"})");
    // The reply carries the publisher's totals. If it does not come within 10 s, sent and dropped
    // stay 0.
    if (const auto stopped = bridge.read_until("publishing_stopped", std::chrono::seconds(10))) {
      const auto p = nlohmann::json::parse(*stopped)["payload"];
      f.sent = p["sent"].get<std::uint64_t>();
      f.dropped = p["dropped"].get<std::uint64_t>();
    }
  }
  bridge.write_line(R"({"action":"exit_app"})");
  bridge.wait_exit();
  return f;
}

// The loss is subtracted as signed numbers, so more events than lines would show as a negative
// count instead of a huge one.
void print(const char* name, const StreamFigures& f) {
  std::printf(
      "%-20s lines %llu, events %llu, lost %lld, bytes %s, event latency p50 %.2f ms p99 %.2f ms "
      "max %.2f ms, serial worker %.2f %%, whole bridge %.2f %% of a core\n",
      name, static_cast<unsigned long long>(f.lines_written),
      static_cast<unsigned long long>(f.events),
      static_cast<long long>(f.lines_written) - static_cast<long long>(f.events),
      f.bytes_written == f.byte_len ? "all accounted for" : "DIFFERENT", f.event_latency.p50,
      f.event_latency.p99, f.event_latency.max, f.serial_worker_cpu, f.bridge_cpu);
}

int measure(double seconds, const std::filesystem::path& folder) {
  // Nothing the subscriber has not taken yet is left out by the broker.
  lumerith::testing::MosquittoBroker broker(folder,
                                            "allow_anonymous true\nmax_queued_messages 0\n");
  if (!broker.running()) {
    std::fprintf(stderr, "the broker (mosquitto) did not start\n");
    return 1;
  }
  // Declared after the broker and therefore destroyed before it, so the client disconnects while
  // the broker object still exists.
  Subscriber subscriber(broker.port());
  if (!subscriber.ready()) {
    std::fprintf(stderr, "the subscriber did not subscribe\n");
    return 1;
  }
  std::printf("%.0f s of 11-byte lines at %.0f B/s (%.0f readings/s) through lumerith-bridge\n",
              seconds, kBoardBytesPerSecond, kBoardBytesPerSecond / kLine.size());
  const StreamFigures alone = run(seconds, nullptr, nullptr);
  const StreamFigures publishing = run(seconds, &broker, &subscriber);
  print("without publishing:", alone);
  print("publishing at QoS 1:", publishing);
  const Subscriber::Figures got = subscriber.figures();
  // The order check covers only what arrived; readings missing from the end show up in the
  // received and written counts printed next to it.
  const std::string order = got.out_of_order == 0
                                ? "each once, in order"
                                : "OUT OF ORDER " + std::to_string(got.out_of_order) +
                                      " times, first at reading " +
                                      std::to_string(got.first_out_of_order);
  std::printf("subscriber: %llu of %llu readings, %s; the bridge sent %llu, dropped %llu\n",
              static_cast<unsigned long long>(got.received),
              static_cast<unsigned long long>(publishing.lines_written), order.c_str(),
              static_cast<unsigned long long>(publishing.sent),
              static_cast<unsigned long long>(publishing.dropped));
  std::printf("uart_rx to subscriber: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", got.from_rx.p50,
              got.from_rx.p99, got.from_rx.max);
  std::printf("board's line to subscriber: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
              got.from_board.p50, got.from_board.p99, got.from_board.max);
  std::printf("publisher thread: %.2f %% of one core\n", publishing.publisher_cpu);
  // The status tells only whether the broker and subscriber came up; losses and disorder are
  // reported in the text.
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 60;
  // The process id keeps two benchmarks running at once out of each other's folder.
  const auto folder = std::filesystem::temp_directory_path() /
                      ("lumerith-bench-publish-" + std::to_string(getpid()));
  const int status = measure(seconds, folder);
  // By now measure() has returned and its broker has been destroyed, so nothing of this run still
  // needs the folder.
  std::filesystem::remove_all(folder);
  return status;
}
