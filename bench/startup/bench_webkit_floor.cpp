// The memory floor under the program: the workbench's own web view (its
// context, settings and ipc channel) showing an empty page in a bare GTK
// window of the workbench's size, with no workers, no page scripts and no
// host logic. What bench_startup_idle reads beyond this is the page and the
// host; what this reads is WebKitGTK's own cost on this machine.
//
//   bench_webkit_floor [settle_seconds=5]
// Needs a display (xvfb-run -a bench_webkit_floor).
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/support/process_stats.h"
#include "bench/support/workbench_window_size.h"
#include "host/gtk/web_view.h"

namespace {

constexpr const char* kEmptyPage =
    "<!DOCTYPE html><html><head><title>floor</title></head><body></body></html>";

int settle_seconds = 5;

void report_memory() {
  std::string each;
  const double total = lumerith::bench::pss_mib(lumerith::bench::program_pids(), &each);
  std::printf("empty page in the workbench's web view, %d s after loading: PSS %.1f MiB (%s)\n",
              settle_seconds, total, each.c_str());
  std::fflush(stdout);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_timeout_add_seconds(
      static_cast<guint>(settle_seconds),
      [](gpointer) -> gboolean {
        report_memory();
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc > 1) settle_seconds = std::max(0, std::atoi(argv[1]));

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  lumerith::bench::set_workbench_default_size(GTK_WINDOW(window));
  lumerith::GtkPageView page(kEmptyPage, "", [](std::string_view) {}, "", {});
  if (!page.widget()) return 1;
  g_signal_connect(page.widget(), "load-changed", G_CALLBACK(on_load_changed), nullptr);
  gtk_container_add(GTK_CONTAINER(window), page.widget());
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
