// A board streaming telemetry at the full 921600-baud 8N1 rate (92,160 B/s)
// into a pseudo-terminal, read by the real program core (lumerith-bridge):
// lines lost, bytes accounted for, byte-to-event latency and the serial
// worker's CPU share.
//
//   bench_serial_bridge [seconds=600] [bytes_per_second=92160]
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/support/process_stats.h"
#include "support/child_process.h"
#include "support/pty_pair.h"

namespace {

using Clock = std::chrono::steady_clock;
using lumerith::bench::thread_cpu_seconds;

}  // namespace

// A writer thread paces numbered lines into the pseudo-terminal while this thread reads the
// bridge's events. The number comes back as the reading's value, so a gap shows which lines were
// lost and each event can be timed against its own line.
int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 600;
  const double rate = argc > 2 ? std::atof(argv[2]) : 92160;
  lumerith::testing::PtyPair pty(lumerith::testing::PtyMode::kRaw);
  if (!pty.ok()) return 1;
  const std::string& name = pty.slave_name();

  lumerith::testing::ChildProcess bridge({BRIDGE_PATH});
  bridge.write_line(
      std::string(R"({"action":"uart_connect","uart_config":{"port_name":")") + name +
      R"(","baud_rate":921600,"data_bits":8,"parity":"none","stop_bits":"1","flow_control":"none","dtr":true,"rts":true,"parse_telemetry":true}})");
  if (!bridge.read_until("uart_connected", std::chrono::seconds(5))) {
    std::fprintf(stderr, "no uart_connected\n");
    return 1;
  }

  // Each line carries its sequence number as the reading's value.
  const auto total_lines = static_cast<std::size_t>(seconds * rate / 17);
  // Sized in full before the thread starts, so the writer fills slots while the reader looks at
  // others, and the vector never moves.
  std::vector<Clock::time_point> sent_at(total_lines);
  std::atomic<std::size_t> lines_sent{0};
  std::atomic<std::uint64_t> bytes_sent{0};
  const double cpu_before = thread_cpu_seconds(bridge.pid(), "uart-worker");
  const auto start = Clock::now();
  std::thread writer([&] {
    for (std::size_t seq = 0; seq < total_lines; ++seq) {
      char line[32];
      // The width of 8 is a minimum: the length stays 17 up to number 99,999,999.
      const int n = std::snprintf(line, sizeof line, "R: %08zu Ohm\r\n", seq);  // 17 bytes
      // Due times follow from the bytes already sent, counted from the start: the second line is
      // due after 17 / 92,160 s, about 0.184 ms. A late wake-up is caught up, because later due
      // times do not shift.
      const auto due =
          start + std::chrono::nanoseconds(static_cast<long long>(bytes_sent.load() * 1e9 / rate));
      std::this_thread::sleep_until(due);
      // The time is stored before lines_sent is raised, and the reader checks lines_sent before it
      // reads the slot. Swapping the two would let it read a time not yet written.
      sent_at[seq] = Clock::now();
      lines_sent = seq + 1;
      if (!pty.board_writes(std::string_view(line, static_cast<std::size_t>(n)))) return;
      bytes_sent += n;
    }
  });

  std::vector<double> latency_ms;
  latency_ms.reserve(total_lines);
  std::uint64_t bytes_received = 0;
  std::size_t lines_received = 0, bad = 0, next = 0, lost = 0;
  // Lines lost at the very end leave no later number to reveal them, so then the 3 s silence ends
  // the loop.
  while (lines_received + lost < total_lines) {
    auto line = bridge.read_line(std::chrono::seconds(3));
    if (!line) break;
    const auto now = Clock::now();
    auto event = nlohmann::json::parse(*line, nullptr, false);
    if (event.is_discarded() || event["event"] != "uart_rx") continue;
    const auto& p = event["payload"];
    // Bytes are added before the reading is checked, so an unparsed event still counts in the byte
    // total.
    bytes_received += p["byte_len"].get<std::uint64_t>();
    const auto& parsed = p["parsed"];
    if (parsed.size() != 1) {
      // Such an event does not move `next`, so if number 4 is unparsed and 5 follows, 4 is counted
      // as lost as well.
      ++bad;
      continue;
    }
    const auto seq = static_cast<std::size_t>(parsed[0]["value"].get<double>());
    // With next at 5, an arriving 8 adds 3 lost lines (5, 6 and 7) and sets next to 9.
    if (seq > next) lost += seq - next;
    next = seq + 1;
    ++lines_received;
    if (seq < lines_sent)
      latency_ms.push_back(std::chrono::duration<double, std::milli>(now - sent_at[seq]).count());
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = thread_cpu_seconds(bridge.pid(), "uart-worker") - cpu_before;
  writer.join();
  std::sort(latency_ms.begin(), latency_ms.end());
  // Relies on the sort above; the index is rounded down, and no samples give 0.
  const auto pct = [&](double q) {
    return latency_ms.empty() ? 0.0
                              : latency_ms[static_cast<std::size_t>(q * (latency_ms.size() - 1))];
  };
  std::printf("paced %.0f B/s for %.0f s through lumerith-bridge over %s\n", rate, seconds,
              name.c_str());
  // The lost figure comes to sent minus received, which adds lines missing at the end to the gaps:
  // of 10 lines with 7 received and 2 lost in gaps, it prints 3.
  std::printf("lines sent %zu, received %zu, lost %zu, unparsed %zu\n", total_lines, lines_received,
              lost + (total_lines - lines_received - lost), bad);
  std::printf("bytes sent %llu, sum of byte_len %llu (%s)\n",
              static_cast<unsigned long long>(bytes_sent.load()),
              static_cast<unsigned long long>(bytes_received),
              bytes_sent == bytes_received ? "equal" : "DIFFERENT");
  std::printf("byte-to-event latency: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", pct(0.5), pct(0.99),
              latency_ms.empty() ? 0.0 : latency_ms.back());
  std::printf("serial worker CPU: %.2f %% of one core\n", 100.0 * cpu / wall);
  bridge.write_line(R"({"action":"exit_app"})");
  bridge.wait_exit();
  return 0;
}
