// What each web-view setting the workbench uses saves in memory: the
// workbench page in a bare GTK window, first with WebKit's defaults, then
// with the settings added one step at a time, each step in a fresh process
// tree (this program runs itself once per step).
//
//   bench_webkit_settings [settle_seconds=8]
// Needs a display (xvfb-run -a bench_webkit_settings).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/support/process_stats.h"
#include "bench/support/workbench_window_size.h"
#include "host/embedded_page.h"

namespace {

// Each label names what its step adds to the one before, and its index is the step number that
// web_view_at tests, so the order here and the thresholds there must change together.
constexpr const char* kSteps[] = {
    "WebKit's defaults",
    "+ a context of its own with no disk storage",
    "+ the document-viewer cache model",
    "+ no hardware acceleration",
    "+ no page cache, WebGL, media, WebAudio or WebRTC",
};
constexpr int kStepCount = static_cast<int>(std::size(kSteps));

int settle_seconds = 8;

// The tests are cumulative: step 3 gets the ephemeral context, the cache model and the
// acceleration policy, but none of the switches under step 4. The returned view is a new widget
// that the caller must put in a container.
WebKitWebView* web_view_at(int step) {
  WebKitWebContext* context =
      step >= 1 ? webkit_web_context_new_ephemeral() : webkit_web_context_new();
  if (step >= 2) webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSettings* settings = webkit_settings_new();
  if (step >= 3)
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (step >= 4) {
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_enable_webgl(settings, FALSE);
    webkit_settings_set_enable_media(settings, FALSE);
    webkit_settings_set_enable_mediasource(settings, FALSE);
    webkit_settings_set_enable_media_stream(settings, FALSE);
    webkit_settings_set_enable_webaudio(settings, FALSE);
    webkit_settings_set_enable_webrtc(settings, FALSE);
  }
  // The context can only be given while the view is being constructed, hence g_object_new with
  // properties.
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
  // The view holds its own references by now, so dropping these leaves it as the sole owner.
  g_object_unref(settings);
  g_object_unref(context);
  return view;
}

// One step: prints "total ui network web" in KiB on one line and ends.
int run_step(int step) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  lumerith::bench::set_workbench_default_size(GTK_WINDOW(window));
  WebKitWebView* view = web_view_at(step);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  const std::string page(lumerith::embedded_page());
  webkit_web_view_load_html(view, page.c_str(), nullptr);
  gtk_widget_show_all(window);
  // The callback is a plain C function pointer and cannot capture, so whatever it needs from
  // outside must be global.
  g_timeout_add_seconds(
      static_cast<guint>(settle_seconds),
      [](gpointer) -> gboolean {
        long total = 0, ui = 0, network = 0, web = 0;
        for (int pid : lumerith::bench::program_pids()) {
          const long own = lumerith::bench::pss_kib_of(pid);
          const std::string name = lumerith::bench::name_of(pid);
          // Every process counts here, even one that matches no name below, so the total can
          // exceed the sum of the three parts.
          total += own;
          if (pid == getpid())
            ui += own;
          else if (name.find("Network") != std::string::npos)
            network += own;
          else if (name.find("WebProc") != std::string::npos)
            web += own;
        }
        // main reads these four numbers back with fscanf, so their order and count must match
        // there.
        std::printf("%ld %ld %ld %ld\n", total, ui, network, web);
        std::fflush(stdout);
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  gtk_main();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "--step") {
    gtk_init(&argc, &argv);
    settle_seconds = argc > 3 ? std::max(1, std::atoi(argv[3])) : settle_seconds;
    return run_step(std::atoi(argv[2]));
  }
  if (argc > 1) settle_seconds = std::max(1, std::atoi(argv[1]));
  std::printf("PSS in MiB, %d s after loading the workbench page in a bare window:\n",
              settle_seconds);
  std::printf("%-52s %7s %7s %7s %7s %8s\n", "step", "total", "UI", "network", "web", "saved");
  // Resolved here because the command runs through a shell, where /proc/self would mean another
  // process.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  double before = 0;
  for (int step = 0; step < kStepCount; ++step) {
    const std::string command =
        "'" + self + "' --step " + std::to_string(step) + " " + std::to_string(settle_seconds);
    FILE* child = popen(command.c_str(), "r");
    long total = 0, ui = 0, network = 0, web = 0;
    // The read blocks until the child prints its line or ends, and pclose then waits for its exit,
    // so two steps never run at once and share memory.
    const bool read =
        child && std::fscanf(child, "%ld %ld %ld %ld", &total, &ui, &network, &web) == 4;
    if (child) pclose(child);
    // A failed step leaves before untouched, so the next row is compared with an earlier step.
    if (!read) {
      std::printf("%-52s (the step failed)\n", kSteps[step]);
      continue;
    }
    const double mib = total / 1024.0;
    std::printf("%-52s %7.1f %7.1f %7.1f %7.1f", kSteps[step], mib, ui / 1024.0, network / 1024.0,
                web / 1024.0);
    // Saved is the drop from the previous total: 300.0 then 280.0 MiB prints 20.0, and a step that
    // costs memory prints a negative number.
    if (step > 0) std::printf(" %8.1f", before - mib);
    std::printf("\n");
    before = mib;
  }
  return 0;
}
