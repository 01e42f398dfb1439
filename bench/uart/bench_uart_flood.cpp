// A board that floods the serial port without a single line feed, read by the
// real program core (lumerith-bridge) over a pseudo-terminal: every byte must
// come back as uart_rx chunks of at most 512 bytes, and the bridge's memory
// may grow by no more than that chunk cap + 1 MiB. Now and then the reader of
// the bridge's output stops for a while, as a busy page would.
//
//   bench_uart_flood [megabytes=1000] [reader pause every megabytes=250] [pause ms=1000]
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/pty_pair.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kChunkCap = 512;

// A field of /proc/PID/status in kB ("VmRSS", "VmHWM"), or -1.
long status_kb(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  const std::string prefix = std::string(field) + ":";
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t total =
      static_cast<std::uint64_t>(argc > 1 ? std::atol(argv[1]) : 1000) * 1'000'000;
  const std::uint64_t pause_every =
      static_cast<std::uint64_t>(argc > 2 ? std::atol(argv[2]) : 250) * 1'000'000;
  const auto pause = std::chrono::milliseconds(argc > 3 ? std::atol(argv[3]) : 1000);

  lumerith::testing::PtyPair pty(lumerith::testing::PtyMode::kRaw);
  if (!pty.ok()) return 1;
  const std::string& name = pty.slave_name();

  signal(SIGPIPE, SIG_IGN);
  auto bridge =
      std::make_unique<lumerith::testing::ChildProcess>(std::vector<std::string>{BRIDGE_PATH});
  if (!bridge->started()) return 1;
  bridge->write_line(std::string(R"({"action":"uart_connect","uart_config":{"port_name":")") +
                     name +
                     R"(","baud_rate":921600,"data_bits":8,"parity":"none","stop_bits":"1",)"
                     R"("flow_control":"none","dtr":true,"rts":true,"parse_telemetry":true}})");
  if (!bridge->read_until("\"uart_connected\"")) {
    std::fprintf(stderr, "no uart_connected\n");
    return 1;
  }
  // From here on only the bridge holds the port, so its end frees the board.
  pty.close_slave();

  // Arbitrary bytes, none of them a line feed: long runs of invalid UTF-8 make
  // every chunk as costly to write out as it can be.
  std::vector<char> block(1 << 16);
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  for (char& c : block) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    c = static_cast<char>(state >> 56);
    if (c == '\n') c = 'n';
  }

  const long rss_before = status_kb(bridge->pid(), "VmRSS");
  std::atomic<long> rss_peak{rss_before};
  std::atomic<bool> done{false};
  std::thread sampler([&] {
    while (!done) {
      rss_peak = std::max(rss_peak.load(), status_kb(bridge->pid(), "VmRSS"));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const auto start = Clock::now();
  std::thread board([&] {
    for (std::uint64_t sent = 0; sent < total;) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), total - sent));
      if (!pty.board_writes(std::string_view(block.data(), n))) return;
      sent += n;
    }
  });

  // Sums byte_len over the event lines; a quote inside a JSON string is
  // escaped, so the member's name cannot appear inside the raw text.
  const std::string key = "\"byte_len\":";
  std::string pending;
  std::uint64_t received = 0, chunks = 0, oversized = 0, next_pause = pause_every;
  int pauses = 0;
  while (received < total) {
    if (pause_every > 0 && received >= next_pause) {
      std::this_thread::sleep_for(pause);
      next_pause += pause_every;
      ++pauses;
    }
    if (!bridge->read_some(pending, std::chrono::seconds(10))) break;
    std::size_t line_start = 0;
    for (std::size_t nl; (nl = pending.find('\n', line_start)) != std::string::npos;
         line_start = nl + 1) {
      const std::size_t at = pending.find(key, line_start);
      if (at == std::string::npos || at > nl) continue;
      const long n = std::atol(pending.c_str() + at + key.size());
      received += static_cast<std::uint64_t>(n);
      ++chunks;
      if (n > kChunkCap) ++oversized;
    }
    pending.erase(0, line_start);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  done = true;
  sampler.join();
  const long rss_after = status_kb(bridge->pid(), "VmRSS");
  const long hwm = status_kb(bridge->pid(), "VmHWM");
  const long growth_kb = std::max(rss_peak.load(), rss_after) - rss_before;
  const long goal_kb = (kChunkCap + (1 << 20)) / 1024;

  std::printf("flood: %.0f MB without a line feed through lumerith-bridge over %s\n",
              static_cast<double>(total) / 1e6, name.c_str());
  std::printf("  time                  %.1f s (%.1f MB/s), reader paused %d x %lld ms\n", seconds,
              static_cast<double>(received) / 1e6 / seconds, pauses,
              static_cast<long long>(pause.count()));
  std::printf("  sum of byte_len       %llu (%s bytes sent), %llu chunks, %llu over %ld B\n",
              static_cast<unsigned long long>(received),
              received == total ? "equals" : "DIFFERS from",
              static_cast<unsigned long long>(chunks), static_cast<unsigned long long>(oversized),
              kChunkCap);
  std::printf("  bridge RSS            before %ld kB, peak %ld kB, after %ld kB (VmHWM %ld kB)\n",
              rss_before, rss_peak.load(), rss_after, hwm);
  std::printf("  growth                %ld kB (goal <= %ld kB: %s)\n", growth_kb, goal_kb,
              growth_kb <= goal_kb ? "met" : "MISSED");

  bridge->write_line(R"({"action":"exit_app"})");
  bridge->close_stdin();
  // A bridge that does not end in time is killed; either way the port closes
  // and the board's writes fail.
  bridge->wait_exit(std::chrono::seconds(5));
  bridge.reset();
  board.join();
  return received == total ? 0 : 1;
}
