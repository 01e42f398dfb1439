// The serial worker over a real pseudo-terminal under two loads:
//  paced: 92,160 B/s of short telemetry lines (921600 baud 8N1) for 60 s;
//  burst: 10 MB of arbitrary bytes as fast as the terminal carries them.
// Usage: bench_uart_stream [paced seconds] [burst megabytes]
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/bench_port.h"
#include "support/pty_pair.h"
#include "uart/linux/termios_serial_port.h"
#include "uart/uart_worker.h"

namespace lumerith {
namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// One uart_rx as the sink stored it. The paced run finds its line number in raw, while the burst
// run rebuilds the bytes from hex, which stays empty unless the sink was told to keep it.
struct Chunk {
  SteadyClock::time_point posted;
  std::uint64_t byte_len;
  std::string raw;
  std::string hex;
};

// Keeps every uart_rx with the instant it was posted. Not the shared recorder:
// keeping whole events has the worker fault in three times the memory (7,500
// against 2,300 minor faults in a 10 s paced run) and adds about a fifth to
// the CPU share measured here.
class ChunkSink final : public EventSink {
 public:
  explicit ChunkSink(bool keep_hex) : keep_hex_(keep_hex) {}
  // The time is taken before the lock, so waiting for the mutex does not add to a chunk's latency.
  // The strings are moved out of the event rather than copied, which leaves the caller's event
  // without them.
  bool post(AppEvent& event) override {
    const auto now = SteadyClock::now();
    std::lock_guard lock(mutex_);
    if (auto* rx = std::get_if<UartRx>(&event)) {
      bytes_ += rx->byte_len;
      chunks_.push_back(
          {now, rx->byte_len, std::move(rx->raw), keep_hex_ ? std::move(rx->hex) : ""});
    } else if (std::holds_alternative<UartConnected>(event)) {
      connected_ = true;
    }
    changed_.notify_all();
    return true;
  }
  bool wait_connected() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return connected_; });
  }
  // Counts from the sink's creation, since take() does not reset bytes_. Returns false if the
  // total has not arrived by the deadline.
  bool wait_bytes(std::uint64_t total, SteadyClock::duration deadline) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return bytes_ >= total; });
  }
  // Hands over the stored chunks without copying them, so call it once, after the wait for the
  // expected bytes.
  std::vector<Chunk> take() {
    std::lock_guard lock(mutex_);
    return std::move(chunks_);
  }

 private:
  bool keep_hex_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Chunk> chunks_;
  std::uint64_t bytes_ = 0;
  bool connected_ = false;
};

// Gives the worker an empty port list, so the machine's real ports play no part in the
// measurement.
class NoPorts final : public PortListSource {
 public:
  std::vector<UartPortInfo> present_ports() override { return {}; }
};

// One pty pair with the worker connected to its slave.
class Rig {
 public:
  // Returns only once the worker has reported the connection, so a load never starts against a
  // port that is still being opened. A failure on the way ends the process.
  explicit Rig(bool keep_hex) : sink_(std::make_shared<ChunkSink>(keep_hex)) {
    if (!pty_.ok()) {
      std::perror("openpty");
      std::exit(1);
    }
    auto [sender, receiver] = make_queue<UartCommand>();
    commands_ = std::move(sender);
    worker_ = std::thread([this, r = std::move(receiver)]() mutable {
      run_uart_worker(std::move(r), EventProxy(sink_), layer_, ports_, system_clock());
    });
    // This clock counts the CPU time of the worker thread alone, not of the thread that plays the
    // board. It is tied to that thread, so it can be read only until the destructor joins it.
    pthread_getcpuclockid(worker_.native_handle(), &worker_cpu_clock_);
    commands_.send(uart_cmd::Connect{testing::raw_8n1(pty_.slave_name(), 921600)});
    if (!sink_->wait_connected()) {
      std::fprintf(stderr, "the worker did not connect\n");
      std::exit(1);
    }
  }
  // The shutdown command must go before the join, which would otherwise wait for a worker still
  // serving the port. Joining here also ends the thread's use of the sink, layer and port list
  // before those members are destroyed.
  ~Rig() {
    commands_.send(uart_cmd::Shutdown{});
    worker_.join();
  }

  void board_writes(const char* data, std::size_t size) {
    if (!pty_.board_writes(std::string_view(data, size))) {
      std::perror("write");
      std::exit(1);
    }
  }
  double worker_cpu_seconds() const {
    timespec t{};
    clock_gettime(worker_cpu_clock_, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  }
  ChunkSink& sink() { return *sink_; }

 private:
  std::shared_ptr<ChunkSink> sink_;
  testing::PtyPair pty_;
  TermiosSerialLayer layer_;
  NoPorts ports_;
  Sender<UartCommand> commands_;
  std::thread worker_;
  clockid_t worker_cpu_clock_{};
};

std::string telemetry_line(std::uint64_t seq) {
  return "V: 3.30 V, R: " + std::to_string(seq) + " Ohm\r\n";
}

// The sequence number in a line as posted ("V: 3.30 V, R: 17 Ohm"), or -1.
long long sequence_of(const std::string& raw) {
  // Parsing starts just past the three characters of the marker and stops at the space before
  // "Ohm".
  const auto at = raw.find("R: ");
  if (at == std::string::npos) return -1;
  return std::strtoll(raw.c_str() + at + 3, nullptr, 10);
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // The index is rounded down: with 5 values, p = 0.99 gives 3.96 and so the fourth smallest,
  // while p = 1.0 gives the largest.
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  return values[index];
}

void paced(double seconds) {
  constexpr double kBytesPerSecond = 92160;
  Rig rig(false);
  std::vector<SteadyClock::time_point> written_at;
  std::uint64_t sent = 0;
  const double cpu_start = rig.worker_cpu_seconds();
  const auto start = SteadyClock::now();
  const auto end = start + std::chrono::duration_cast<SteadyClock::duration>(
                               std::chrono::duration<double>(seconds));
  std::string batch;
  // Ticks advance from the start time, not from the last wake-up, so after a late wake-up the
  // following ticks run without sleeping until the schedule is caught up.
  for (auto tick = start; tick < end; tick += 1ms) {
    std::this_thread::sleep_until(tick);
    // Bytes that should have been sent by this tick. At 1 ms that is 92.16, so five 21-byte lines
    // go out (105 bytes); at 2 ms it is 184.32, so four more bring the total to 189. Whole lines
    // overshoot a little, but the error never builds up.
    const double due = kBytesPerSecond * std::chrono::duration<double>(tick - start).count();
    batch.clear();
    const auto now = SteadyClock::now();
    while (static_cast<double>(sent + batch.size()) < due) {
      // The line's number is its index in written_at, so the text must be built before the time is
      // pushed. Latency lookup and loss count both rely on this match.
      batch += telemetry_line(written_at.size());
      written_at.push_back(now);
    }
    rig.board_writes(batch.data(), batch.size());
    sent += batch.size();
  }
  // Taken before the wait for the last chunks, so the CPU share is relative to the sending time
  // alone, though the CPU reading below includes the work on the tail.
  const auto wall_end = SteadyClock::now();
  const bool all = rig.sink().wait_bytes(sent, 5s);
  const double cpu = rig.worker_cpu_seconds() - cpu_start;
  const double wall = std::chrono::duration<double>(wall_end - start).count();
  const auto chunks = rig.sink().take();

  std::vector<bool> seen(written_at.size(), false);
  std::vector<double> latency_ms;
  std::uint64_t received = 0;
  for (const auto& c : chunks) {
    received += c.byte_len;
    const long long seq = sequence_of(c.raw);
    // A chunk without a usable number still counts towards the bytes received, but gives no
    // latency and marks no line as seen.
    if (seq < 0 || static_cast<std::size_t>(seq) >= seen.size()) continue;
    seen[static_cast<std::size_t>(seq)] = true;
    latency_ms.push_back(std::chrono::duration<double, std::milli>(
                             c.posted - written_at[static_cast<std::size_t>(seq)])
                             .count());
  }
  const auto lost = std::count(seen.begin(), seen.end(), false);
  std::printf("paced: %.0f s at %.0f B/s, %zu lines, %llu bytes sent\n", wall, kBytesPerSecond,
              written_at.size(), static_cast<unsigned long long>(sent));
  std::printf("  lines lost            %td (goal 0)\n", lost);
  std::printf("  sum of byte_len       %llu (%s bytes sent)%s\n",
              static_cast<unsigned long long>(received),
              received == sent ? "equals" : "differs from", all ? "" : " [timed out waiting]");
  std::printf("  chunk latency         p50 %.2f ms, p99 %.2f ms, max %.2f ms (goal p99 < 50 ms)\n",
              percentile(latency_ms, 0.50), percentile(latency_ms, 0.99),
              percentile(latency_ms, 1.0));
  std::printf("  worker CPU            %.2f %% of one core (goal < 5 %%)\n", 100 * cpu / wall);
}

void burst(std::size_t megabytes) {
  Rig rig(true);
  // Arbitrary bytes: line feeds now and then, long runs cut at 512, invalid UTF-8.
  std::string data(megabytes * 1'000'000, '\0');
  // A fixed, nonzero start makes each run send the same bytes; from zero, the shifts and xors
  // would yield only zeros.
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  for (char& c : data) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    c = static_cast<char>(state >> 56);
  }
  const double cpu_start = rig.worker_cpu_seconds();
  // The clock starts before the write, so the rate covers both the sending and the worker's
  // catching up.
  const auto start = SteadyClock::now();
  rig.board_writes(data.data(), data.size());
  const bool all = rig.sink().wait_bytes(data.size(), 60s);
  const double wall = std::chrono::duration<double>(SteadyClock::now() - start).count();
  const double cpu = rig.worker_cpu_seconds() - cpu_start;
  const auto chunks = rig.sink().take();

  // Every byte back, in order: rebuild the stream from the chunks' hex.
  std::string back;
  back.reserve(data.size());
  std::size_t largest = 0;
  for (const auto& c : chunks) {
    largest = std::max<std::size_t>(largest, c.byte_len);
    // Each byte takes two hex digits and a separator, hence the step of 3. The bound accepts a
    // last pair with no separator after it: "41 0A" has 5 characters, and the pairs at 0 and 3 are
    // both read.
    for (std::size_t i = 0; i + 1 < c.hex.size(); i += 3) {
      back.push_back(static_cast<char>(std::stoi(c.hex.substr(i, 2), nullptr, 16)));
    }
  }
  std::printf("burst: %zu MB in %.2f s (%.0f kB/s), %zu chunks, largest %zu B\n", megabytes, wall,
              static_cast<double>(data.size()) / wall / 1000, chunks.size(), largest);
  std::printf("  bytes accounted for   %s (%zu of %zu)%s\n", back == data ? "all, in order" : "NO",
              back.size(), data.size(), all ? "" : " [timed out waiting]");
  std::printf("  worker CPU            %.2f s (%.0f %% of one core while it lasted)\n", cpu,
              100 * cpu / wall);
}

}  // namespace
}  // namespace lumerith

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 60;
  const auto megabytes = static_cast<std::size_t>(argc > 2 ? std::atol(argv[2]) : 10);
  // Each load builds its own rig and tears it down on return, so the two never share a worker or a
  // terminal.
  lumerith::paced(seconds);
  lumerith::burst(megabytes);
  return 0;
}
