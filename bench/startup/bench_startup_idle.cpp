// Start-up and idle figures of the real host code with the real page:
// time from process start to the first painted page and to ui_ready, then
// the whole program's CPU share (this process and its web processes) and
// memory over an idle period with no link.
//
//   bench_startup_idle [idle_seconds=60]
// Needs a display (xvfb-run -a bench_startup_idle).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/process_stats.h"
#include "host/embedded_page.h"
#include "host/gtk/workbench_window.h"

namespace {

using namespace std::chrono;

double epoch_ms() {
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() / 1000.0;
}

using lumerith::bench::program_pids;

// CPU seconds (user + system) and resident kilobytes summed over the pids,
// and their PSS in MiB (shared pages split among the processes that map them:
// what the program costs the machine); `each` gets every process's share.
void usage(const std::vector<int>& pids, double& cpu_s, long& rss_kb, double& pss,
           std::string* each = nullptr) {
  cpu_s = 0;
  rss_kb = 0;
  for (int pid : pids) {
    const double cpu = lumerith::bench::cpu_seconds_of(pid);
    if (cpu > 0) cpu_s += cpu;
    rss_kb += lumerith::bench::rss_kib_of(pid);
  }
  pss = lumerith::bench::pss_mib(pids, each);
}

double start_ms = 0;
double ready_ms = 0;

}  // namespace

int main(int argc, char** argv) {
  start_ms = epoch_ms();
  const int idle_seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  lumerith::HarnessHooks hooks;
  // Reports the first contentful paint as wall-clock time once the page has
  // painted, with the steps before it: the document started (the web process
  // is up), parsed with its scripts run, loaded.
  hooks.extra_script = R"js(
    (() => {
      const post = (o) => window.webkit.messageHandlers.harness.postMessage(JSON.stringify(o));
      const now = () => performance.timeOrigin + performance.now();
      const steps = { started: now() };
      document.addEventListener('DOMContentLoaded', () => { steps.parsed = now(); });
      const look = () => {
        const paint = performance.getEntriesByType('paint').find((p) => p.name === 'first-contentful-paint');
        if (paint) post({ ...steps, paint_epoch_ms: performance.timeOrigin + paint.startTime });
        else setTimeout(look, 20);
      };
      window.addEventListener('load', () => { steps.loaded = now(); look(); });
    })();
  )js";
  hooks.on_page_message = [idle_seconds](std::string_view text) {
    if (ready_ms == 0 && text.find("\"ui_ready\"") != std::string_view::npos) {
      ready_ms = epoch_ms();
      std::printf("process start to ui_ready: %.0f ms\n", ready_ms - start_ms);
      std::fflush(stdout);
      std::thread([idle_seconds] {
        std::this_thread::sleep_for(seconds(2));  // let start-up work settle first
        double cpu0, cpu1;
        long rss0, rss1;
        double pss0, pss1;
        usage(program_pids(), cpu0, rss0, pss0);
        const auto t0 = steady_clock::now();
        std::this_thread::sleep_for(seconds(idle_seconds));
        std::string each;
        usage(program_pids(), cpu1, rss1, pss1, &each);
        const double wall = duration<double>(steady_clock::now() - t0).count();
        std::printf(
            "idle %d s, no link: CPU %.2f %% of one core (whole program), memory %.1f MiB RSS, "
            "%.1f MiB PSS (%.1f MiB PSS at its start; at the end %s)\n",
            idle_seconds, 100.0 * (cpu1 - cpu0) / wall, rss1 / 1024.0, pss1, pss0, each.c_str());
        std::fflush(stdout);
        _exit(0);
      }).detach();
    }
  };
  hooks.on_message = [](std::string_view text) {
    const auto at = text.find("paint_epoch_ms\":");
    if (at == std::string_view::npos) return;
    const auto since_start = [text](std::string_view key) {
      const auto where = text.find(key);
      if (where == std::string_view::npos) return 0.0;
      return std::atof(std::string(text.substr(where + key.size())).c_str()) - start_ms;
    };
    std::printf(
        "process start to first painted page: %.0f ms (document started %.0f, parsed %.0f, "
        "loaded %.0f)\n",
        since_start("paint_epoch_ms\":"), since_start("started\":"), since_start("parsed\":"),
        since_start("loaded\":"));
    std::fflush(stdout);
  };
  return lumerith::run_workbench(lumerith::embedded_page(), hooks);
}
