// The real program's memory over a long stream: the proportional set size
// (PSS) of the UI process and of the web process, sampled from the moment the
// link is up, with either the demo simulator (one reading a second) or a
// board on a pseudo-terminal writing 11-byte lines at 921600 baud (8,378
// readings a second). The goals: after the first minute each process moves by
// at most 8 MiB, and with the simulator the two together stay within 200 MiB;
// after the first 5 minutes the two together grow by at most 16 MiB over the
// next 60. The readings go into a live session in a real SQLite file under a
// fresh XDG_DATA_HOME, removed at the end.
//
//   bench_desktop_memory [sim|serial] [minutes=10] [every=15] [script=FILE]
// "every" is the seconds between samples; "script" adds a page script, to
// try what one part of the page costs. Needs a display (xvfb-run -a).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/paced_board.h"
#include "bench/support/process_stats.h"
#include "bench/support/temp_folder.h"
#include "host/embedded_page.h"
#include "host/gtk/workbench_window.h"
#include "support/pty_pair.h"

namespace {

using namespace std::chrono_literals;
namespace bench = lumerith::bench;

constexpr double kSettleSeconds = 60;
constexpr double kDriftGoalMib = 8;
constexpr double kTotalGoalMib = 200;
// The long run's goal: growth after the first 5 minutes, over the next 60.
constexpr double kGrowthFromSeconds = 5 * 60;
constexpr double kGrowthGoalMib = 16;
constexpr double kGrowthGoalMinutes = 60;

// Tells the harness when the page is up and when the link is; `start_link`
// (page script) is run once the page has settled after loading.
std::string watcher_script(const std::string& start_link) {
  return R"js(
(() => {
  const post = (o) => window.webkit.messageHandlers.harness.postMessage(JSON.stringify(o));
  let pageHandler = null, linked = false;
  const wrapper = (e) => {
    if (!linked && (e.event === 'ble_connected' || e.event === 'uart_connected')) {
      linked = true;
      post({ kind: 'linked' });
    }
    return pageHandler && pageHandler(e);
  };
  Object.defineProperty(window, 'onBackendEvent', {
    configurable: true,
    get: () => (pageHandler ? wrapper : undefined),
    set: (fn) => { pageHandler = fn; },
  });
  window.addEventListener('load', () => setTimeout(() => {)js" +
         start_link + R"js(}, 1500));
})();
)js";
}

constexpr const char* kClickDemoSimulator =
    "Array.from(document.querySelectorAll('button'))"
    ".find((b) => b.textContent.trim() === 'Demo Simulator').click();";

struct Sample {
  double seconds;
  double ui_mib;
  double web_mib;
  double ui_anon_mib;  // the anonymous part of each PSS
  double web_anon_mib;
};

// The web process (its name cut to 15 characters, as /proc gives it).
int web_pid() {
  for (int pid : bench::program_pids()) {
    if (bench::name_of(pid).find("WebProc") != std::string::npos) return pid;
  }
  return -1;
}

// Least-squares slope in MiB a minute of `value` over the samples from `from` on.
template <typename Value>
double slope_per_minute(const std::vector<Sample>& samples, std::size_t from, Value value) {
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (std::size_t i = from; i < samples.size(); ++i) {
    const double x = samples[i].seconds / 60, y = value(samples[i]);
    n += 1;
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
  }
  const double d = n * sxx - sx * sx;
  return d > 0 ? (n * sxy - sx * sy) / d : 0;
}

template <typename Value>
double drift(const std::vector<Sample>& samples, std::size_t from, Value value) {
  double low = 1e18, high = -1e18;
  for (std::size_t i = from; i < samples.size(); ++i) {
    low = std::min(low, value(samples[i]));
    high = std::max(high, value(samples[i]));
  }
  return high > low ? high - low : 0;
}

// How much `value` grew from `from_s` to the last sample: the mean of the
// samples in the minute after `from_s` against the mean of the last minute's,
// since the page's script heap rises and falls by 15-20 MiB about once a minute.
template <typename Value>
double growth(const std::vector<Sample>& samples, double from_s, Value value) {
  const double end_s = samples.back().seconds;
  double first = 0, last = 0;
  int firsts = 0, lasts = 0;
  for (const Sample& s : samples) {
    if (s.seconds >= from_s && s.seconds < from_s + 60) first += value(s), ++firsts;
    if (s.seconds > end_s - 60) last += value(s), ++lasts;
  }
  return firsts && lasts ? last / lasts - first / firsts : 0;
}

std::string data_home;  // the fresh XDG_DATA_HOME

// The session file's size with its write-ahead log, in MiB.
double sessions_mib() {
  const std::string file = data_home + "/lumerith-workbench/sessions.sqlite3";
  double bytes = 0;
  for (const std::string& path : {file, file + "-wal"}) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) bytes += static_cast<double>(st.st_size);
  }
  return bytes / (1024.0 * 1024.0);
}

// Samples both processes every `every` seconds for `minutes`, prints each
// sample and the verdict, and ends the program.
void sample_and_judge(bool simulator, double minutes, double every) {
  const int ui = getpid();
  std::vector<Sample> samples;
  const auto start = std::chrono::steady_clock::now();
  std::printf("%8s %10s %10s %10s %14s %14s  (PSS, MiB)\n", "t (s)", "UI", "web", "UI + web",
              "UI anonymous", "web anonymous");
  for (int k = 0;; ++k) {
    std::this_thread::sleep_until(start + std::chrono::duration<double>(k * every));
    // Looked up each time, so that a web process WebKit starts again is followed.
    const int web = web_pid();
    const Sample s{k * every, bench::pss_kib_of(ui) / 1024.0, bench::pss_kib_of(web) / 1024.0,
                   bench::pss_anon_kib_of(ui) / 1024.0, bench::pss_anon_kib_of(web) / 1024.0};
    samples.push_back(s);
    std::printf("%8.0f %10.1f %10.1f %10.1f %14.1f %14.1f\n", s.seconds, s.ui_mib, s.web_mib,
                s.ui_mib + s.web_mib, s.ui_anon_mib, s.web_anon_mib);
    std::fflush(stdout);
    if (s.seconds >= minutes * 60) break;
  }
  std::size_t from = 0;
  while (from < samples.size() && samples[from].seconds < kSettleSeconds) ++from;
  const auto ui_of = [](const Sample& s) { return s.ui_mib; };
  const auto web_of = [](const Sample& s) { return s.web_mib; };
  const auto total_of = [](const Sample& s) { return s.ui_mib + s.web_mib; };
  double peak = 0;
  for (std::size_t i = from; i < samples.size(); ++i) peak = std::max(peak, total_of(samples[i]));
  const double ui_drift = drift(samples, from, ui_of);
  const double web_drift = drift(samples, from, web_of);
  std::printf(
      "after the first minute: UI moves %.1f MiB (%+.2f MiB/min), web %.1f MiB "
      "(%+.2f MiB/min); UI + web at most %.1f MiB\n",
      ui_drift, slope_per_minute(samples, from, ui_of), web_drift,
      slope_per_minute(samples, from, web_of), peak);
  const auto ui_anon_of = [](const Sample& s) { return s.ui_anon_mib; };
  const auto web_anon_of = [](const Sample& s) { return s.web_anon_mib; };
  // The shared part of a PSS drops when another program maps the same libraries: the
  // anonymous part tells that from the program's own growth.
  std::printf(
      "  of it anonymous: UI moves %.1f MiB (%+.2f MiB/min), web %.1f MiB (%+.2f MiB/min)\n",
      drift(samples, from, ui_anon_of), slope_per_minute(samples, from, ui_anon_of),
      drift(samples, from, web_anon_of), slope_per_minute(samples, from, web_anon_of));
  // Each goal beside its figure, the ones not met first. A goal not met is this run's
  // finding, not a failed run: the exit status stays 0.
  struct Goal {
    const char* figure;
    double mib;
    double limit_mib;
  };
  std::vector<Goal> goals = {{"UI process moved", ui_drift, kDriftGoalMib},
                             {"web process moved", web_drift, kDriftGoalMib}};
  if (simulator) goals.push_back({"UI + web reached", peak, kTotalGoalMib});
  std::string met, unmet;
  for (const Goal& goal : goals) {
    char part[128];
    std::snprintf(part, sizeof part, "%s %.1f MiB (goal: at most %.0f)", goal.figure, goal.mib,
                  goal.limit_mib);
    std::string& list = goal.mib <= goal.limit_mib ? met : unmet;
    list += (list.empty() ? "" : "; ") + std::string(part);
  }
  const std::string verdict =
      unmet.empty() ? "met: " + met : "NOT met: " + unmet + (met.empty() ? "" : "; met: " + met);
  std::printf("verdict after the first minute: %s\n", verdict.c_str());
  const double end_s = samples.back().seconds;
  if (end_s >= kGrowthFromSeconds + 120) {
    const double minutes_after = (end_s - kGrowthFromSeconds) / 60;
    std::size_t from5 = 0;
    while (from5 < samples.size() && samples[from5].seconds < kGrowthFromSeconds) ++from5;
    const double total_growth = growth(samples, kGrowthFromSeconds, total_of);
    std::printf(
        "growth after minute 5 over the next %.0f min (mean of the last minute against the "
        "sixth): UI %+.1f MiB, web %+.1f MiB, UI + web %+.1f MiB (%+.2f MiB/min); of it "
        "anonymous: UI %+.1f, web %+.1f MiB\n",
        minutes_after, growth(samples, kGrowthFromSeconds, ui_of),
        growth(samples, kGrowthFromSeconds, web_of), total_growth,
        slope_per_minute(samples, from5, total_of), growth(samples, kGrowthFromSeconds, ui_anon_of),
        growth(samples, kGrowthFromSeconds, web_anon_of));
    std::printf(
        "verdict after minute 5: %s: UI + web grew %.1f MiB over %.0f min (goal: at most "
        "%.0f MiB over %.0f)\n",
        total_growth <= kGrowthGoalMib && minutes_after >= kGrowthGoalMinutes ? "met"
        : total_growth <= kGrowthGoalMib ? "met for the shorter run"
                                         : "NOT met",
        total_growth, minutes_after, kGrowthGoalMib, kGrowthGoalMinutes);
  }
  std::printf("session file with its log: %.1f MiB\n", sessions_mib());
  std::fflush(stdout);
  std::filesystem::remove_all(data_home);
  _exit(0);
}

std::string file_text(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

}  // namespace

int main(int argc, char** argv) {
  bool simulator = true;
  double minutes = 10;
  double every = 15;
  std::string extra;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "sim" || option == "serial")
      simulator = option == "sim";
    else if (option.rfind("every=", 0) == 0)
      every = std::atof(option.c_str() + 6);
    else if (option.rfind("script=", 0) == 0)
      extra = file_text(option.substr(7));
    else
      minutes = std::atof(option.c_str());
  }
  lumerith::testing::PtyPair pty(lumerith::testing::PtyMode::kRaw);
  if (!pty.ok()) return 1;
  data_home = bench::make_temp_folder("lumerith-memory");
  if (data_home.empty()) return 1;
  ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
  std::printf("%s for %.0f min, a sample every %.0f s\n",
              simulator ? "demo simulator, one reading a second"
                        : "board on a pty, 11-byte lines at 921600 baud (8,378 readings/s)",
              minutes, every);
  std::fflush(stdout);

  lumerith::HarnessHooks hooks;
  hooks.extra_script = watcher_script(simulator ? kClickDemoSimulator
                                                : bench::uart_connect_script(pty.slave_name())) +
                       extra;
  std::atomic<bool> linked{false};
  hooks.on_message = [&](std::string_view message) {
    if (message.find("\"kind\":\"linked\"") == std::string_view::npos || linked.exchange(true))
      return;
    if (!simulator) {
      // The board writes a little longer than the samples are taken.
      std::thread([&pty, minutes] {
        bench::write_paced(pty, "V: 3.30 V\r\n", minutes * 60 + 30);
      }).detach();
    }
    std::thread(sample_and_judge, simulator, minutes, every).detach();
  };
  return lumerith::run_workbench(lumerith::embedded_page(), hooks);
}
