// The real program reading a paced pseudo-terminal: the page connects to the
// pty through its own uart_connect, the board writes every millisecond at
// 921600 baud 8N1 (92,160 B/s), and the figures are the CPU of the UI and web
// processes together, frames longer than 50 ms while streaming, the page's
// backlog when the board stops, bytes the page saw, and the proportional set
// size (PSS) of the processes before and after. The board's writer is a
// thread of this process, so its own CPU is printed beside the total.
//
//   bench_desktop_serial [seconds=10] [line_bytes=2|11] [uart] [settle=S]
// "uart" shows the UART console while the stream runs (the page opens with
// the BLE log in front); "settle=S" reads the memory once more S seconds
// after the stream, to tell memory held from garbage not yet returned.
// Needs a display (xvfb-run -a bench_desktop_serial).
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/paced_board.h"
#include "bench/support/process_stats.h"
#include "host/embedded_page.h"
#include "host/gtk/workbench_window.h"
#include "support/pty_pair.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Runs in the page: counts what reaches the page's handler and watches the
// frames; a line "END" from the board closes the stream.
constexpr const char* kWatcher = R"js(
(() => {
  const post = (o) => window.webkit.messageHandlers.harness.postMessage(JSON.stringify(o));
  let pageHandler = null, bytes = 0, events = 0, streaming = false;
  let frames = 0, longFrames = 0, worstFrame = 0, lastFrame = 0;
  const wrapper = (e) => {
    if (e.event === 'uart_connected') post({ kind: 'connected' });
    if (e.event === 'uart_rx') {
      if (e.payload.raw === 'END') {
        streaming = false;
        post({ kind: 'done', bytes, events, frames, long_frames: longFrames, worst_frame_ms: worstFrame });
        return;
      }
      bytes += e.payload.byte_len;
      events++;
      streaming = true;
    }
    return pageHandler && pageHandler(e);
  };
  Object.defineProperty(window, 'onBackendEvent', {
    configurable: true,
    get: () => (pageHandler ? wrapper : undefined),
    set: (fn) => {
      pageHandler = fn;
      if (fn) setTimeout(() => post({ kind: 'ready' }), 1000);
    },
  });
  const frame = (t) => {
    if (streaming && lastFrame) {
      frames++;
      worstFrame = Math.max(worstFrame, t - lastFrame);
      if (t - lastFrame > 50) longFrames++;
    }
    lastFrame = t;
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
})();
)js";

using lumerith::bench::program_pids;

// CPU seconds (user + system) summed over the pids; `each` gets every
// process's name and seconds.
double cpu_seconds(const std::vector<int>& pids,
                   std::vector<std::pair<std::string, double>>* each = nullptr) {
  double total = 0;
  for (int pid : pids) {
    const double own = lumerith::bench::cpu_seconds_of(pid);
    if (own < 0) continue;
    total += own;
    if (each) each->emplace_back(lumerith::bench::name_of(pid), own);
  }
  return total;
}

using lumerith::bench::pss_mib;

lumerith::testing::PtyPair* board = nullptr;
std::atomic<bool> started{false};
Clock::time_point stream_start, stream_end;
double cpu_start = 0;
double board_cpu = 0;  // the writer thread's own CPU seconds over the stream
std::vector<std::pair<std::string, double>> cpu_start_each;
std::vector<int> pids;

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
  const int line_bytes = argc > 2 ? std::atoi(argv[2]) : 2;
  const std::string line = line_bytes == 11 ? "V: 3.30 V\r\n" : "7\n";
  bool uart_console = false;
  int settle_seconds = 0;
  for (int i = 3; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "uart") uart_console = true;
    if (option.rfind("settle=", 0) == 0) settle_seconds = std::atoi(option.c_str() + 7);
  }
  lumerith::testing::PtyPair pty(lumerith::testing::PtyMode::kRaw);
  if (!pty.ok()) return 1;
  board = &pty;

  lumerith::HarnessHooks hooks;
  hooks.extra_script = kWatcher;
  hooks.on_message = [&](std::string_view text) {
    const std::string message(text);
    if (message.find("\"kind\":\"ready\"") != std::string::npos) {
      pids = program_pids();
      std::string each;
      const double total = pss_mib(pids, &each);
      std::printf("idle, page ready: PSS %.1f MiB (%s)\n", total, each.c_str());
      std::fflush(stdout);
      return;
    }
    if (message.find("\"kind\":\"connected\"") != std::string::npos && !started.exchange(true)) {
      std::thread([line, seconds] {
        pids = program_pids();
        cpu_start = cpu_seconds(pids, &cpu_start_each);
        stream_start = Clock::now();
        timespec own_start{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &own_start);
        const std::uint64_t sent = lumerith::bench::write_paced(*board, line, seconds);
        stream_end = Clock::now();
        board->board_writes("END\n");
        timespec own_end{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &own_end);
        board_cpu = static_cast<double>(own_end.tv_sec - own_start.tv_sec) +
                    static_cast<double>(own_end.tv_nsec - own_start.tv_nsec) / 1e9;
        std::printf(
            "board wrote %llu bytes of %zu-byte lines in %.2f s (%.0f lines/s)\n",
            static_cast<unsigned long long>(sent), line.size(),
            std::chrono::duration<double>(stream_end - stream_start).count(),
            sent / line.size() / std::chrono::duration<double>(stream_end - stream_start).count());
        std::fflush(stdout);
      }).detach();
      return;
    }
    if (message.find("\"kind\":\"done\"") != std::string::npos) {
      const auto now = Clock::now();
      std::vector<std::pair<std::string, double>> cpu_end_each;
      const double cpu = cpu_seconds(pids, &cpu_end_each) - cpu_start;
      const double wall = std::chrono::duration<double>(now - stream_start).count();
      std::string split;
      for (std::size_t i = 0; i < cpu_end_each.size() && i < cpu_start_each.size(); ++i) {
        char part[96];
        std::snprintf(part, sizeof part, "%s%s %.1f", split.empty() ? "" : ", ",
                      cpu_end_each[i].first.c_str(),
                      100.0 * (cpu_end_each[i].second - cpu_start_each[i].second) / wall);
        split += part;
      }
      std::printf("page report: %s\n", message.c_str());
      std::printf("backlog when the board stopped: %.1f ms\n",
                  std::chrono::duration<double, std::milli>(now - stream_end).count());
      std::printf("CPU of UI and web processes: %.1f %% of one core (%s)\n", 100.0 * cpu / wall,
                  split.c_str());
      std::printf("  of which the board's writer thread: %.1f %%; the program alone: %.1f %%\n",
                  100.0 * board_cpu / wall, 100.0 * (cpu - board_cpu) / wall);
      std::string each;
      const double total = pss_mib(program_pids(), &each);
      std::printf("after the stream: PSS %.1f MiB (%s)\n", total, each.c_str());
      std::fflush(stdout);
      if (settle_seconds <= 0) _exit(0);
      std::thread([settle_seconds] {
        std::this_thread::sleep_for(std::chrono::seconds(settle_seconds));
        std::string later;
        const double settled = pss_mib(program_pids(), &later);
        std::printf("%d s after the stream: PSS %.1f MiB (%s)\n", settle_seconds, settled,
                    later.c_str());
        std::fflush(stdout);
        _exit(0);
      }).detach();
    }
  };
  // The page connects as a user would, a moment after it has loaded.
  hooks.extra_script += "\nwindow.addEventListener('load', () => setTimeout(() => {";
  if (uart_console) hooks.extra_script += " document.getElementById('tabBtnUart').click();";
  hooks.extra_script += lumerith::bench::uart_connect_script(pty.slave_name()) + " }, 1500));\n";
  return lumerith::run_workbench(lumerith::embedded_page(), hooks);
}
