// How lumerith-bridge.exe's reads are paced under Wine, against the port's
// time-outs: a read returns 15 ms after the last byte once bytes have come,
// and after 537 ms on a silent line.
//
// The board writes a line (with LF) or a partial line (without) at a known
// time of day; the bridge stamps the uart_rx it posts with its own time of
// day right after the read that completes the chunk. A line is posted by the
// read that took its bytes (about the 15 ms interval after them); a partial
// line by the silent read after that one (the interval plus 537 ms). Both
// clocks are the machine's real-time clock, read to the millisecond.
//
// Usage: bench_wine_read_timing [rounds]; needs WINEPREFIX,
// LUMERITH_WINDOWS_BRIDGE and LUMERITH_WINE_BOARD as the script sets them.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/pty_pair.h"
#include "support/uart_config_json.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Milliseconds since local midnight, now.
double local_ms_now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  return ((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 1000.0 + ts.tv_nsec / 1e6;
}

// "HH:MM:SS.mmm" to milliseconds since midnight.
double stamp_ms(const std::string& stamp) {
  int h = 0, m = 0, s = 0, ms = 0;
  std::sscanf(stamp.c_str(), "%d:%d:%d.%d", &h, &m, &s, &ms);
  return ((h * 60 + m) * 60 + s) * 1000.0 + ms;
}

struct Figures {
  std::vector<double> values;
  void print(const char* what) {
    std::sort(values.begin(), values.end());
    double sum = 0;
    for (double v : values) sum += v;
    std::printf("%-46s mean %7.1f ms  median %7.1f  min %7.1f  max %7.1f  (%zu rounds)\n", what,
                sum / values.size(), values[values.size() / 2], values.front(), values.back(),
                values.size());
  }
};

bool point_at(const std::string& link, const std::string& device) {
  const std::string fresh = link + ".new";
  ::unlink(fresh.c_str());
  return ::symlink(device.c_str(), fresh.c_str()) == 0 &&
         std::rename(fresh.c_str(), link.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const char* exe = std::getenv("LUMERITH_WINDOWS_BRIDGE");
  const char* link = std::getenv("LUMERITH_WINE_BOARD");
  const char* wine = std::getenv("LUMERITH_WINE");
  if (!exe || !link || !std::getenv("WINEPREFIX")) {
    std::fprintf(stderr, "run through scripts/run-windows-tests.sh bench\n");
    return 2;
  }
  lumerith::testing::PtyPair board;
  if (!board.ok() || !point_at(link, board.slave_name())) return 1;
  lumerith::testing::ChildProcess bridge({wine ? wine : "/usr/bin/wine", exe});
  const auto next = [&](const std::string& name) {
    for (;;) {
      const auto line = bridge.read_line(30s);
      if (!line) return json(nullptr);
      json e = json::parse(*line, nullptr, false);
      if (e.value("event", "") == name) return e;
    }
  };
  if (next("uart_ports").is_null()) return 1;
  bridge.write_line(json({{"action", "uart_connect"},
                          {"uart_config", lumerith::testing::uart_config_json("COM5", false)}})
                        .dump());
  if (next("uart_connected").is_null()) return 1;

  Figures line, partial, silent, arrival;
  for (int i = 0; i < rounds; ++i) {
    // Written at a different point of the read in progress each round.
    std::this_thread::sleep_for(std::chrono::milliseconds(100 + 37 * i % 500));
    const double written = local_ms_now();
    board.board_writes("V: 3.30 V\r\n");
    const json rx = next("uart_rx");
    if (rx.is_null()) return 1;
    arrival.values.push_back(local_ms_now() - written);
    line.values.push_back(stamp_ms(rx["payload"]["timestamp"]) - written);

    std::this_thread::sleep_for(std::chrono::milliseconds(100 + 53 * i % 500));
    const double partial_written = local_ms_now();
    board.board_writes("V: 3.30 V");
    const json rest = next("uart_rx");
    if (rest.is_null()) return 1;
    partial.values.push_back(stamp_ms(rest["payload"]["timestamp"]) - partial_written);
  }
  const double line_mean = [&] {
    double sum = 0;
    for (double v : line.values) sum += v;
    return sum / line.values.size();
  }();
  for (double v : partial.values) silent.values.push_back(v - line_mean);
  line.print("line with LF: read returns after its bytes");
  arrival.print("line with LF: event line at the board's side");
  partial.print("partial line: posted after its bytes");
  silent.print("silent read (partial minus line)");
  bridge.close_stdin();
  return bridge.wait_exit(10s).value_or(-1) == 0 ? 0 : 1;
}
