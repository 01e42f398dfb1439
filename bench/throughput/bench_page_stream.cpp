// Streams uart_rx events, each with one parsed record and a sequence number,
// into the real page in the real web view at a fixed rate, and has the page
// check every event: lost, duplicated or out of order, handler cost, long
// frames, and the backlog left when the stream ends. The stream runs twice in
// one program: as it is, then recorded to a CSV file and captured to a log
// file at once; the files' rows and lines are counted against the readings
// the page got, and both runs' figures are printed side by side. It exits
// with status 1 when the shown byte count is not the page's own in time.
//
//   bench_page_stream [events_per_second=46080] [seconds=60] [bare|history] [stalls]
// "bare" runs the stream once without the page's handler and without files.
// "history" runs it without files twice on a full screen, the second time with
// the History view open and the mouse wheel turned over its chart every 0.3 s
// (history_probe.h): the wheel's latency to the repainted chart, and redraws of
// 2,000 points after the stream. The readings go to a session in a fresh
// XDG_DATA_HOME. "stalls" adds stall_probe.h and prints, for each run, the gaps between
// frames longer than 50 ms and what the page's thread did in them.
// Needs a display (xvfb-run -a bench_page_stream). The files go to a fresh
// folder under $TMPDIR (or /tmp) and are removed at the end.
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/temp_folder.h"
#include "bench/throughput/history_probe.h"
#include "bench/throughput/stall_probe.h"
#include "host/embedded_page.h"
#include "host/gtk/workbench_window.h"
#include "spine/text.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs in the page: wraps the page's handler as the page assigns it. The end
// of the stream is a ble_error marker queued behind the last event. The
// shown byte count is read once it is what the page holds, or once the page's
// flood refresh (100 ms) and two frames have passed, each look after a frame.
constexpr const char* kChecker = R"js(
(() => {
  const post = (o) => window.webkit.messageHandlers.harness.postMessage(JSON.stringify(o));
  const probe = () => window.__streamProbe;
  let pageHandler = null, expected = 0, lost = 0, duplicated = 0, reordered = 0, received = 0;
  let costs = [];
  let longFrames = 0, frames = 0, lastFrame = 0, streaming = false, worstFrame = 0;
  const FLOOD_REFRESH_MS = 100, SETTLE_FRAMES = 2;
  const postWithShownBytes = (report) => {
    const since = performance.now();
    const channel = new MessageChannel();
    let framesPast = 0;
    const look = () => {
      const shown = document.getElementById('uartRxBytes').textContent;
      const held = String(window.__workbenchTest.state().uartRxBytes);
      const waited = performance.now() - since;
      const settled = shown === held;
      if (settled || (waited >= FLOOD_REFRESH_MS && ++framesPast > SETTLE_FRAMES)) {
        post({ ...report, rx_bytes_shown: Number(shown), rx_bytes_held: Number(held),
               shown_settled: settled ? 1 : 0, shown_wait_ms: waited });
        return;
      }
      requestAnimationFrame(() => channel.port2.postMessage(0));
    };
    channel.port1.onmessage = look;
    look();
  };
  const finish = () => {
    // The end is reported before the figures are worked out, so that sorting
    // the costs does not count as backlog.
    post({ kind: 'ended' });
    streaming = false;
    if (probe()) probe().ended();
    if (window.__stallProbe) {
      window.__stallProbe.ended();
      window.__stallProbe.collect();
      post({ kind: 'stalls', ...window.__stallProbe.report() });
      if (window.__workbenchTest.state().historyView.open) {
        // Once the History probe's redraws after the stream are over.
        setTimeout(() => window.__stallProbe.measureChanges((r) => post({ kind: 'stalls', changes: r })), 9000);
      }
    }
    costs.sort((a, b) => a - b);
    const sum = costs.reduce((a, b) => a + b, 0);
    postWithShownBytes({
      kind: 'done', received, expected_next: expected, lost, duplicated, reordered,
      median_us: 1000 * costs[Math.floor(costs.length / 2)], mean_us: (1000 * sum) / costs.length,
      frames, long_frames: longFrames, worst_frame_ms: worstFrame,
    });
    // The next stream is counted afresh.
    expected = 0; lost = 0; duplicated = 0; reordered = 0; received = 0; costs = [];
    longFrames = 0; frames = 0; lastFrame = 0; worstFrame = 0;
  };
  const wrapper = (e) => {
    if (e.event === 'ble_error' && e.payload === '__stream_end__') { finish(); return; }
    if (e.event === 'ble_error' && probe() && probe().marker(e.payload)) return;
    if (e.event === 'history' && probe()) probe().history(e.payload);
    if (e.event.startsWith('recording_') || e.event.startsWith('capture_')) {
      post({ kind: 'file', event: e.event, payload: e.payload });
    }
    if (e.event !== 'uart_rx') return pageHandler && pageHandler(e);
    const seq = Number(e.payload.raw.slice(e.payload.raw.lastIndexOf('#') + 1));
    const t0 = performance.now();
    if (!window.__bare) pageHandler(e);
    costs.push(performance.now() - t0);
    received++;
    if (seq === expected) expected++;
    else if (seq < expected) duplicated++;
    else { lost += seq - expected; expected = seq + 1; }
    if (!streaming && probe()) probe().started();
    if (!streaming && window.__stallProbe) window.__stallProbe.started();
    streaming = true;
  };
  Object.defineProperty(window, 'onBackendEvent', {
    configurable: true,
    get: () => (pageHandler ? wrapper : undefined),
    set: (fn) => { pageHandler = fn; if (fn) setTimeout(() => post({ kind: 'ready' }), 1000); },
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

std::atomic<bool> page_ready{false};
std::atomic<long long> last_post_ns{0};
std::atomic<long long> first_post_ns{0};
std::atomic<std::uint64_t> events_sent{0};
double backlog_ms = 0;  // UI thread only

long long now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// What the harness thread and the UI thread tell each other.
struct Phase {
  std::atomic<bool> done{false};
  std::atomic<int> files_started{0};
  std::atomic<int> files_stopped{0};
};
Phase phases[2];
std::atomic<int> phase{0};

// One run's figures, as the page reported them, and its backlog.
struct RunReport {
  std::string page;
  double backlog_ms = 0;
  double sent_s = 0;
};
RunReport reports[2];
std::string file_events;  // UI thread, then read after both runs
std::string folder;

// The History view's figures (history mode), from the page.
std::atomic<bool> window_sized{false};
std::atomic<bool> history_ready{false};
std::atomic<bool> history_measured{false};
std::string history_figures;
std::atomic<bool> changes_measured{false};  // stalls mode: the quiet page's frame after each change

// A number from the page's report, or -1.
double figure(const std::string& report, const std::string& name) {
  const auto at = report.find("\"" + name + "\":");
  if (at == std::string::npos) return -1;
  return std::atof(report.c_str() + at + name.size() + 3);
}

// Lines in a file, and how many of them end with CRLF.
std::pair<std::uint64_t, std::uint64_t> count_lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::uint64_t lines = 0, crlf = 0;
  char previous = 0;
  std::vector<char> buffer(1 << 20);
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    for (std::streamsize i = 0; i < in.gcount(); ++i) {
      if (buffer[i] == '\n') {
        ++lines;
        if (previous == '\r') ++crlf;
      }
      previous = buffer[i];
    }
  }
  return {lines, crlf};
}

// Lines of a capture file that hold a received row: the stream's end marker
// is a console row too (an error row), and is not counted.
std::uint64_t count_received_lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::uint64_t lines = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find(" UART RX ") != std::string::npos) ++lines;
  }
  return lines;
}

void wait_for(const std::atomic<bool>& flag) {
  while (!flag) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}
void wait_for(const std::atomic<int>& count, int value) {
  while (count < value) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Whether the shown byte count reached what the page holds within its refresh.
bool shown_settled(const RunReport& report) { return figure(report.page, "shown_settled") == 1; }

void print_reports(std::uint64_t total, bool history, int runs) {
  const char* const file_names[] = {"without files", "recorded + captured"};
  const char* const history_names[] = {"History closed", "History open, wheel"};
  const char* const* names = history ? history_names : file_names;
  std::printf("%-34s", "");
  for (int r = 0; r < runs; ++r) std::printf("%22s", names[r]);
  std::printf("\n");
  const auto row = [&](const char* label, auto value) {
    std::printf("%-34s", label);
    for (int r = 0; r < runs; ++r) std::printf("%22s", value(reports[r]).c_str());
    std::printf("\n");
  };
  const auto num = [](double v, const char* format) {
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return std::string(text);
  };
  row("events sent",
      [&](const RunReport& r) { return num(total / r.sent_s, "%.0f/s") + num(total, " (%.0f)"); });
  row("received by the page",
      [&](const RunReport& r) { return num(figure(r.page, "received"), "%.0f"); });
  row("lost / duplicated / reordered", [&](const RunReport& r) {
    return num(figure(r.page, "lost"), "%.0f") + num(figure(r.page, "duplicated"), " / %.0f") +
           num(figure(r.page, "reordered"), " / %.0f");
  });
  row("backlog after the stream", [&](const RunReport& r) { return num(r.backlog_ms, "%.1f ms"); });
  row("page handler cost, mean / median", [&](const RunReport& r) {
    return num(figure(r.page, "mean_us"), "%.2f") + num(figure(r.page, "median_us"), " / %.2f us");
  });
  row("frames > 50 ms (of all), worst", [&](const RunReport& r) {
    return num(figure(r.page, "long_frames"), "%.0f") + num(figure(r.page, "frames"), " (%.0f)") +
           num(figure(r.page, "worst_frame_ms"), ", %.0f ms");
  });
  row("rx bytes shown / held by the page", [&](const RunReport& r) {
    return num(figure(r.page, "rx_bytes_shown"), "%.0f") +
           num(figure(r.page, "rx_bytes_held"), " / %.0f");
  });
  row("... shown after the end marker", [&](const RunReport& r) {
    return num(figure(r.page, "shown_wait_ms"), "%.0f ms") +
           (shown_settled(r) ? "" : " NOT settled");
  });
  for (int r = 0; r < runs; ++r)
    std::printf("page report %d: %s\n", r + 1, reports[r].page.c_str());
}

// One of the page's percentile records ({"n", "p50", ...}) named `name`, as text.
std::string percentiles(const std::string& report, const std::string& name) {
  const auto at = report.find("\"" + name + "\":{");
  if (at == std::string::npos) return "none";
  const std::string record = report.substr(at, report.find('}', at) - at);
  char text[128];
  std::snprintf(text, sizeof text, "%.1f / %.1f / %.1f ms (max %.1f, %.0f samples)",
                figure(record, "p50"), figure(record, "p95"), figure(record, "p99"),
                figure(record, "max"), figure(record, "n"));
  return text;
}

double p99_of(const std::string& report, const std::string& name) {
  const auto at = report.find("\"" + name + "\":{");
  return at == std::string::npos ? -1 : figure(report.substr(at), "p99");
}

constexpr double kWheelGoalMs = 50;
constexpr double kRedrawGoalMs = 8;
constexpr double kFrameMs = 1000.0 / 60;

// With no window manager to make it full screen, the window is given the screen's size.
void fill_screen() {
  GdkRectangle area{0, 0, 1920, 1080};
  if (GdkMonitor* monitor = gdk_display_get_primary_monitor(gdk_display_get_default()))
    gdk_monitor_get_geometry(monitor, &area);
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    gtk_window_move(GTK_WINDOW(w->data), area.x, area.y);
    gtk_window_resize(GTK_WINDOW(w->data), area.width, area.height);
  }
  g_list_free(windows);
}

// The machine's load average over the last minute, from /proc: these figures move with it.
double load_average() {
  std::ifstream in("/proc/loadavg");
  double one = -1;
  in >> one;
  return one;
}

void print_history_figures(double load_before) {
  const std::string& h = history_figures;
  std::printf("the machine's load average (1 min) before / after the two runs: %.1f / %.1f\n",
              load_before, load_average());
  std::printf("window %.0f x %.0f (device pixel ratio %.0f), chart %.0f x %.0f px\n",
              figure(h, "window_w"), figure(h, "window_h"), figure(h, "dpr"), figure(h, "chart_w"),
              figure(h, "chart_h"));
  std::printf("wheel turns during the stream: %.0f, of them unanswered within 2 s: %.0f\n",
              figure(h, "turns"), figure(h, "timed_out"));
  std::printf("  wheel to the chart painted at the new span (p50 / p95 / p99): %s\n",
              percentiles(h, "moved").c_str());
  std::printf("  wheel to the host's answer for the span in the page:          %s\n",
              percentiles(h, "answered").c_str());
  std::printf("  wheel to the chart drawn with them (before the paint):        %s\n",
              percentiles(h, "answer_drawn").c_str());
  std::printf("  wheel to the chart painted with the span's readings:          %s\n",
              percentiles(h, "redrawn").c_str());
  std::printf("redraw of 2,000 points to a new x range, after the stream (p50 / p95 / p99):\n");
  std::printf("  uPlot's draw:                         %s\n", percentiles(h, "draw").c_str());
  std::printf("  the whole commit (scales, paths, draw): %s\n", percentiles(h, "commit").c_str());
  std::printf("  to painted:                           %s\n", percentiles(h, "painted").c_str());
  const auto lossless = [](const RunReport& r) {
    return figure(r.page, "lost") == 0 && figure(r.page, "duplicated") == 0 &&
           figure(r.page, "reordered") == 0;
  };
  const bool stream_ok = lossless(reports[0]) && lossless(reports[1]) &&
                         reports[1].backlog_ms <= reports[0].backlog_ms + kFrameMs;
  const double wheel = p99_of(h, "redrawn"), redraw = p99_of(h, "commit");
  std::printf(
      "verdict: wheel to repainted chart p99 %.1f ms (goal: at most %.0f): %s; redraw of 2,000 "
      "points p99 %.1f ms (goal: at most %.0f): %s; stream lossless in both runs with the "
      "backlog within a frame of the run without History (%.1f / %.1f ms): %s\n",
      wheel, kWheelGoalMs, wheel >= 0 && wheel <= kWheelGoalMs ? "met" : "NOT met", redraw,
      kRedrawGoalMs, redraw >= 0 && redraw <= kRedrawGoalMs ? "met" : "NOT met",
      reports[0].backlog_ms, reports[1].backlog_ms, stream_ok ? "met" : "NOT met");
  std::printf("history report: %s\n", h.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const double rate = argc > 1 ? std::atof(argv[1]) : 46080;
  const double seconds = argc > 2 ? std::atof(argv[2]) : 60;
  const auto total = static_cast<std::uint64_t>(rate * seconds);

  lumerith::HarnessHooks hooks;
  // "bare" measures delivery alone: the page's handler is not called.
  const std::string mode = argc > 3 ? argv[3] : "";
  const bool bare = mode == "bare";
  const bool history = mode == "history";
  const bool with_files = !bare && !history;
  const int runs = bare ? 1 : 2;
  const bool stalls = argc > 4 && std::string(argv[4]) == "stalls";
  hooks.extra_script = std::string(bare ? "window.__bare = true;" : "") + kChecker +
                       (history ? lumerith::bench::kHistoryProbe : "") +
                       (stalls ? lumerith::bench::kStallProbe : "");
  if (with_files || history) {
    folder = lumerith::bench::make_temp_folder("lumerith-bench");
    if (folder.empty()) return 1;
  }
  if (history) ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
  const std::string csv = folder + "/readings.csv";
  const std::string log = folder + "/console.log";
  lumerith::EventProxy proxy;
  hooks.on_start = [&](const lumerith::EventProxy& events) {
    proxy = events;
    std::thread([&] {
      const double load_before = load_average();
      wait_for(page_ready);
      if (history) wait_for(window_sized);
      const lumerith::Measurement reading{"voltage", 3.3, "3.30", "V", false, 0.33};
      for (int run = 0; run < runs; ++run) {
        if (run == 1 && history) {
          proxy.send(lumerith::BleError{"__history_open__"});
          wait_for(history_ready);
        }
        if (run == 1 && with_files) {
          // As the page's Record and Capture buttons with a chosen file.
          proxy.send(lumerith::FileStart{lumerith::FileKind::Recording, csv});
          proxy.send(lumerith::FileStart{lumerith::FileKind::Capture, log});
          wait_for(phases[1].files_started, 2);
        }
        const auto start = Clock::now();
        first_post_ns = now_ns();
        for (std::uint64_t seq = 0; seq < total; ++seq) {
          // Paced: event n leaves at start + n / rate.
          const auto due =
              start + std::chrono::nanoseconds(static_cast<long long>(seq * 1e9 / rate));
          if (Clock::now() < due) std::this_thread::sleep_until(due);
          const auto at = std::chrono::system_clock::now();
          proxy.send(lumerith::UartRx{"V: 3.30 V #" + std::to_string(seq),
                                      "56 0A",
                                      2,
                                      lumerith::event_timestamp(at),
                                      {reading},
                                      at});
          events_sent = seq + 1;
        }
        last_post_ns = now_ns();
        proxy.send(lumerith::BleError{"__stream_end__"});
        wait_for(phases[run].done);
        phase = run + 1;
      }
      if (with_files) {
        proxy.send(lumerith::FileStop{lumerith::FileKind::Recording});
        proxy.send(lumerith::FileStop{lumerith::FileKind::Capture});
        wait_for(phases[1].files_stopped, 2);
      }
      if (history) wait_for(history_measured);
      if (history && stalls) wait_for(changes_measured);
      print_reports(total, history, runs);
      if (history) print_history_figures(load_before);
      bool shown_ok = true;
      for (int run = 0; run < runs; ++run) shown_ok = shown_settled(reports[run]) && shown_ok;
      if (!shown_ok) {
        std::printf(
            "FAILED: the shown rx bytes differ from the page's count 100 ms and two frames after "
            "the "
            "stream's end\n");
      }
      if (with_files) {
        const auto [rows, crlf] = count_lines(csv);
        const std::uint64_t lines = count_received_lines(log);
        const double received = figure(reports[1].page, "received");
        std::printf("rows in the CSV (header not counted): %llu, readings delivered: %.0f: %s\n",
                    static_cast<unsigned long long>(rows - 1), received,
                    rows - 1 == received && crlf == rows ? "equal" : "DIFFERENT");
        std::printf("capture lines of received rows: %llu, CSV rows: %llu: %s\n",
                    static_cast<unsigned long long>(lines),
                    static_cast<unsigned long long>(rows - 1),
                    lines == rows - 1 ? "equal" : "DIFFERENT");
        std::printf("file events: %s\n", file_events.c_str());
        std::fflush(stdout);
        std::remove(csv.c_str());
        std::remove(log.c_str());
        ::rmdir(folder.c_str());
      }
      if (history) std::filesystem::remove_all(folder);
      std::fflush(stdout);
      _exit(shown_ok ? 0 : 1);
    }).detach();
  };
  hooks.on_message = [&](std::string_view text) {
    const std::string message(text);
    const int run = phase;
    if (message.find("\"kind\":\"ready\"") != std::string::npos) {
      if (history) fill_screen();
      page_ready = true;
      return;
    }
    if (message.find("\"kind\":\"sized\"") != std::string::npos) {
      std::printf("window sized: %s\n", message.c_str());
      std::fflush(stdout);
      window_sized = true;
      return;
    }
    if (message.find("\"kind\":\"history_ready\"") != std::string::npos) {
      std::printf("History open: %s\n", message.c_str());
      std::fflush(stdout);
      history_ready = true;
      return;
    }
    if (message.find("\"kind\":\"history_figures\"") != std::string::npos) {
      history_figures = message;
      history_measured = true;
      return;
    }
    if (message.find("\"kind\":\"stalls\"") != std::string::npos) {
      std::printf("stalls in run %d: %s\n", run + 1, message.c_str());
      std::fflush(stdout);
      if (message.find("\"changes\":") != std::string::npos) changes_measured = true;
      return;
    }
    if (message.find("\"kind\":\"file\"") != std::string::npos) {
      file_events += message + "\n";
      if (message.find("_started\"") != std::string::npos) ++phases[1].files_started;
      if (message.find("_stopped\"") != std::string::npos) ++phases[1].files_stopped;
      return;
    }
    if (message.find("\"kind\":\"ended\"") != std::string::npos) {
      backlog_ms = (now_ns() - last_post_ns) / 1e6;
      return;
    }
    if (message.find("\"kind\":\"done\"") != std::string::npos && run < 2) {
      reports[run].page = message;
      reports[run].backlog_ms = backlog_ms;
      reports[run].sent_s = (last_post_ns - first_post_ns) / 1e9;
      phases[run].done = true;
    }
  };
  return lumerith::run_workbench(lumerith::embedded_page(), hooks);
}
