// Streams uart_rx events, each with one parsed record and a sequence number,
// into the real page in the real web view at a fixed rate, and has the page
// check every event: lost, duplicated or out of order, handler cost, long
// frames, and the backlog left when the stream ends.
//
//   bench_page_stream [events_per_second=46080] [seconds=60] [bare]
// Needs a display (xvfb-run -a bench_page_stream).
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "host/embedded_page.h"
#include "host/gtk/workbench_window.h"
#include "spine/text.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs in the page: wraps the page's handler as the page assigns it. The end
// of the stream is a ble_error marker queued behind the last event.
constexpr const char* kChecker = R"js(
(() => {
  const post = (o) => window.webkit.messageHandlers.harness.postMessage(JSON.stringify(o));
  let pageHandler = null, expected = 0, lost = 0, duplicated = 0, reordered = 0, received = 0;
  const costs = [];
  let longFrames = 0, frames = 0, lastFrame = 0, streaming = false, worstFrame = 0;
  const finish = () => {
    // The end is reported before the figures are worked out, so that sorting
    // the costs does not count as backlog.
    post({ kind: 'ended' });
    streaming = false;
    costs.sort((a, b) => a - b);
    const sum = costs.reduce((a, b) => a + b, 0);
    post({
      kind: 'done', received, expected_next: expected, lost, duplicated, reordered,
      median_us: 1000 * costs[Math.floor(costs.length / 2)], mean_us: (1000 * sum) / costs.length,
      frames, long_frames: longFrames, worst_frame_ms: worstFrame,
      rx_bytes_shown: document.getElementById('uartRxBytes').textContent,
    });
  };
  const wrapper = (e) => {
    if (e.event === 'ble_error' && e.payload === '__stream_end__') { finish(); return; }
    if (e.event !== 'uart_rx') return pageHandler && pageHandler(e);
    const seq = Number(e.payload.raw.slice(e.payload.raw.lastIndexOf('#') + 1));
    const t0 = performance.now();
    if (!window.__bare) pageHandler(e);
    costs.push(performance.now() - t0);
    received++;
    if (seq === expected) expected++;
    else if (seq < expected) duplicated++;
    else { lost += seq - expected; expected = seq + 1; }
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
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
  const double rate = argc > 1 ? std::atof(argv[1]) : 46080;
  const double seconds = argc > 2 ? std::atof(argv[2]) : 60;
  const auto total = static_cast<std::uint64_t>(rate * seconds);

  lumerith::HarnessHooks hooks;
  // "bare" measures delivery alone: the page's handler is not called.
  const bool bare = argc > 3 && std::string(argv[3]) == "bare";
  hooks.extra_script = std::string(bare ? "window.__bare = true;" : "") + kChecker;
  lumerith::EventProxy proxy;
  hooks.on_start = [&](const lumerith::EventProxy& events) {
    proxy = events;
    std::thread([&] {
      while (!page_ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      const auto start = Clock::now();
      first_post_ns = now_ns();
      const lumerith::Measurement reading{"voltage", 3.3, "3.30", "V", false, 0.33};
      for (std::uint64_t seq = 0; seq < total; ++seq) {
        // Paced: event n leaves at start + n / rate.
        const auto due = start + std::chrono::nanoseconds(static_cast<long long>(seq * 1e9 / rate));
        if (Clock::now() < due) std::this_thread::sleep_until(due);
        proxy.send(lumerith::UartRx{"V: 3.30 V #" + std::to_string(seq), "56 0A", 2,
                                    lumerith::event_timestamp(), {reading}});
        events_sent = seq + 1;
      }
      last_post_ns = now_ns();
      proxy.send(lumerith::BleError{"__stream_end__"});
    }).detach();
  };
  hooks.on_message = [&](std::string_view text) {
    const std::string message(text);
    if (message.find("\"kind\":\"ready\"") != std::string::npos) {
      page_ready = true;
      return;
    }
    if (message.find("\"kind\":\"ended\"") != std::string::npos) {
      backlog_ms = (now_ns() - last_post_ns) / 1e6;
      return;
    }
    if (message.find("\"kind\":\"done\"") != std::string::npos) {
      const double sent_s = (last_post_ns - first_post_ns) / 1e9;
      std::printf("events sent: %llu in %.2f s (%.0f/s)\n",
                  static_cast<unsigned long long>(events_sent.load()), sent_s,
                  events_sent / sent_s);
      std::printf("page report: %s\n", message.c_str());
      std::printf("backlog after the stream ended: %.1f ms\n", backlog_ms);
      std::fflush(stdout);
      _exit(0);
    }
  };
  return lumerith::run_workbench(lumerith::embedded_page(), hooks);
}
