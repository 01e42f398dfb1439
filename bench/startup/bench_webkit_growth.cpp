// How the web process's own memory moves under one kind of page activity,
// with none of the workbench's page: the workbench's web view (its context,
// settings and ipc channel) in a bare GTK window of the workbench's size
// showing a small probe page, and the web process's anonymous memory every
// 30 s. A probe that moves while a still page does not is WebKitGTK's cost
// of that activity on this machine.
//
//   bench_webkit_growth [still|raf|raf-paint|timer-paint|css-animation|text-words|
//                        text-word|text-runs] [minutes=4]
//     still          a page that never changes
//     raf            a requestAnimationFrame loop that changes nothing
//     raf-paint      the same loop turning an SVG needle every frame
//     timer-paint    the needle turned every 16 ms by a timer instead
//     css-animation  an element turned by a CSS animation, no script
//     text-words     a text with a space in it, new 20 times a second ("-3.1416 V")
//     text-word      the same without its space, a single word
//     text-runs      the text with a space, its word and its space each a text node
// Needs a display (xvfb-run -a bench_webkit_growth raf).
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "bench/support/process_stats.h"
#include "bench/support/workbench_window_size.h"
#include "host/gtk/web_view.h"

namespace {

constexpr int kSampleSeconds = 30;

// The needle of the probes that paint: a line in an SVG group whose
// rotation is set through the SVG DOM, so that a frame makes no strings.
constexpr const char* kNeedle =
    "<svg width='400' height='300'><g id='n' transform='translate(200, 280) rotate(0)'>"
    "<line x1='0' y1='0' x2='0' y2='-150' stroke='red' stroke-width='4'/></g></svg>"
    "<script>const turn = document.getElementById('n').transform.baseVal.getItem(1);"
    "let angle = 0; function step() { angle = (angle + 1.37) % 180; turn.setRotate(angle - 90, 0, "
    "0); }</script>";

// A text written 20 times a second, each time a new number: what the web view keeps for
// each distinct text it laid out.
std::string text_probe(const std::string& write) {
  return "<span id='t' style='color: #fff; font: 32px sans-serif'>0</span><script>const t = "
         "document.getElementById('t'); let i = 0; const value = () => (Math.sin(++i) * "
         "10).toFixed(4); setInterval(() => { " +
         write + " }, 50);</script>";
}

std::string page(const std::string& body) {
  return "<!DOCTYPE html><html><head><title>probe</title><style>body { background: #222; }"
         "@keyframes spin { to { transform: rotate(180deg); } } #spin { width: 200px; height: "
         "10px; margin: 100px; background: red; animation: spin 3s linear infinite; }</style>"
         "</head><body>" +
         body + "</body></html>";
}

const std::map<std::string, std::string>& probes() {
  static const std::map<std::string, std::string> all{
      {"still", page("still")},
      {"raf", page("<script>function loop() { requestAnimationFrame(loop); } loop();</script>")},
      {"raf-paint", page(std::string(kNeedle) +
                         "<script>function loop() { step(); requestAnimationFrame(loop); } "
                         "loop();</script>")},
      {"timer-paint", page(std::string(kNeedle) + "<script>setInterval(step, 16);</script>")},
      {"css-animation", page("<div id='spin'></div>")},
      {"text-words", page(text_probe("t.firstChild.data = value() + ' V';"))},
      {"text-word", page(text_probe("t.firstChild.data = value();"))},
      {"text-runs", page(text_probe("if (!t.firstChild.nextSibling) t.append(' ', 'V'); "
                                    "t.firstChild.data = value();"))},
  };
  return all;
}

int web_process() {
  for (const int pid : lumerith::bench::program_pids()) {
    if (lumerith::bench::name_of(pid).rfind("WebKitWebProces", 0) == 0) return pid;
  }
  return 0;
}

struct Run {
  int samples_left = 0;
  int elapsed = 0;
  double first = -1;
  double low = 1e9;
  double high = 0;
};

gboolean sample(gpointer data) {
  Run& run = *static_cast<Run*>(data);
  run.elapsed += kSampleSeconds;
  const int web = web_process();
  const double mib = web ? lumerith::bench::kib_of(web, "smaps_rollup", "Anonymous:") / 1024.0 : 0;
  if (run.first < 0) run.first = mib;
  run.low = std::min(run.low, mib);
  run.high = std::max(run.high, mib);
  std::printf("%6d s  web process anonymous %6.1f MiB\n", run.elapsed, mib);
  std::fflush(stdout);
  if (--run.samples_left > 0) return G_SOURCE_CONTINUE;
  const double minutes = (run.elapsed - kSampleSeconds) / 60.0;
  std::printf("moved %.1f MiB after the first sample (%.1f-%.1f), %+.2f MiB/min\n",
              run.high - run.low, run.low, run.high,
              minutes > 0 ? (mib - run.first) / minutes : 0.0);
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const std::string probe = argc > 1 ? argv[1] : "raf";
  const double minutes = argc > 2 ? std::atof(argv[2]) : 4;
  const auto found = probes().find(probe);
  if (found == probes().end()) {
    std::fprintf(stderr,
                 "no probe \"%s\": still, raf, raf-paint, timer-paint, css-animation, "
                 "text-words, text-word, text-runs\n",
                 probe.c_str());
    return 2;
  }
  Run run;
  run.samples_left = std::max(2, static_cast<int>(minutes * 60 / kSampleSeconds));
  std::printf("probe %s for %.1f min, a sample every %d s\n", probe.c_str(), minutes,
              kSampleSeconds);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  lumerith::bench::set_workbench_default_size(GTK_WINDOW(window));
  lumerith::GtkPageView view(found->second, "", [](std::string_view) {}, "", {});
  if (!view.widget()) return 1;
  gtk_container_add(GTK_CONTAINER(window), view.widget());
  gtk_widget_show_all(window);
  g_timeout_add_seconds(kSampleSeconds, sample, &run);
  gtk_main();
  return 0;
}
