#pragma once

// The board at the far end of a pseudo-terminal for benchmarks of the real
// program: the page's own uart_connect to the pty, and a writer that sends a
// line over and over at a given byte rate, paced every millisecond.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/pty_pair.h"

namespace lumerith::bench {

// 921600 baud 8N1.
constexpr double kBoardBytesPerSecond = 92160;

// A page script that connects to `port` as the UART panel does, with the
// telemetry parsed so that every line's reading drives the meter.
inline std::string uart_connect_script(const std::string& port) {
  return "window.ipc.postMessage(JSON.stringify({ action: 'uart_connect', uart_config: {"
         " port_name: '" +
         port +
         "', baud_rate: 921600, data_bits: 8, parity: 'none', stop_bits: '1',"
         " flow_control: 'none', dtr: true, rts: true, parse_telemetry: true } }));";
}

// Writes whole copies of `line` for `seconds` at `bytes_per_second`, each
// millisecond what is due by then; returns the bytes written (fewer when the
// pty fails).
inline std::uint64_t write_paced(testing::PtyPair& board, std::string_view line, double seconds,
                                 double bytes_per_second = kBoardBytesPerSecond) {
  std::string stream;
  while (stream.size() < 8192) stream += line;
  const auto total =
      static_cast<std::uint64_t>(seconds * bytes_per_second) / line.size() * line.size();
  std::uint64_t sent = 0;
  const auto start = std::chrono::steady_clock::now();
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  while (sent < total) {
    next.tv_nsec += 1'000'000;
    if (next.tv_nsec >= 1'000'000'000) {
      next.tv_nsec -= 1'000'000'000;
      ++next.tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto due = std::min(total, static_cast<std::uint64_t>(elapsed * bytes_per_second));
    while (sent < due) {
      const std::size_t offset = sent % line.size();
      const std::size_t n = std::min<std::uint64_t>(due - sent, stream.size() - offset);
      if (!board.board_writes(std::string_view(stream.data() + offset, n))) return sent;
      sent += n;
    }
  }
  return sent;
}

}  // namespace lumerith::bench
