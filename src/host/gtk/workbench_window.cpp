#include "host/gtk/workbench_window.h"

#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "host/app_icons.h"
#include "host/gtk/glib_event_sink.h"
#include "host/gtk/web_view.h"
#include "host/loop_handler.h"
#include "host/page_commands.h"
#include "host/window_geometry.h"
#include "host/workers.h"
#include "spine/system.h"

namespace lumerith {
namespace {

constexpr const char* kTitle = "Tarvoni KX-R9 \u2014 Lumerith Workbench";

// Physical pixels = GTK's logical pixels × the window's integer scale; the
// reported scale factor also carries the screen's DPI (Xft.dpi) over 96.
double dpi_scale(GdkScreen* screen) {
  const double resolution = screen ? gdk_screen_get_resolution(screen) : -1;
  return resolution > 0 ? resolution / 96.0 : 1.0;
}

class GtkHostWindow final : public HostWindow {
 public:
  explicit GtkHostWindow(GtkWindow* window) : window_(window) {}

  bool is_fullscreen() const override { return fullscreen_; }
  void set_fullscreen(bool on) override {
    // GTK applies this asynchronously; the requested state is what the page
    // is told now, and the following resize reports the real size.
    fullscreen_ = on;
    if (on) {
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
      GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
      GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
      int index = 0;
      for (int i = 0; monitor && i < gdk_display_get_n_monitors(display); ++i) {
        if (gdk_display_get_monitor(display, i) == monitor) index = i;
      }
      gtk_window_fullscreen_on_monitor(window_, gtk_window_get_screen(window_), index);
    } else {
      gtk_window_unfullscreen(window_);
    }
  }
  void note_state(bool fullscreen) { fullscreen_ = fullscreen; }
  std::uint32_t inner_width() const override {
    return static_cast<std::uint32_t>(gtk_widget_get_allocated_width(GTK_WIDGET(window_)) *
                                      integer_scale());
  }
  std::uint32_t inner_height() const override {
    return static_cast<std::uint32_t>(gtk_widget_get_allocated_height(GTK_WIDGET(window_)) *
                                      integer_scale());
  }
  double scale_factor() const override {
    return integer_scale() * dpi_scale(gtk_window_get_screen(window_));
  }
  int integer_scale() const { return gtk_widget_get_scale_factor(GTK_WIDGET(window_)); }

 private:
  GtkWindow* window_;
  bool fullscreen_ = false;
};

class GtkLoopControl final : public LoopControl {
 public:
  void exit(int status) override {
    // Workers may be blocked in a system call: end now, without joining them.
    exit_process(status);
  }
};

struct App {
  LoopContext loop;
  GtkLoopControl control;
  std::unique_ptr<GtkHostWindow> host_window;
  std::unique_ptr<GtkPageView> page;
  std::uint32_t last_width = 0, last_height = 0;
  double last_scale = 0;
};

void handle(App& app, LoopEvent event) { handle_loop_event(app.loop, std::move(event), app.control); }

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  handle(*static_cast<App*>(data), loop_event::CloseRequested{});
  return TRUE;  // the handler ends the process; GTK must not destroy the window first
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
  App& app = *static_cast<App*>(data);
  const int scale = gtk_widget_get_scale_factor(widget);
  const auto w = static_cast<std::uint32_t>(event->width * scale);
  const auto h = static_cast<std::uint32_t>(event->height * scale);
  if (w != app.last_width || h != app.last_height) {
    app.last_width = w;
    app.last_height = h;
    handle(app, loop_event::Resized{w, h});
  }
  return FALSE;
}

void on_scale_changed(App& app) {
  const double scale = app.host_window->scale_factor();
  if (scale == app.last_scale) return;
  app.last_scale = scale;
  handle(app, loop_event::ScaleFactorChanged{scale, app.host_window->inner_width(),
                                             app.host_window->inner_height()});
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  if (event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) {
    static_cast<App*>(data)->host_window->note_state(
        (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  }
  return FALSE;
}

void set_icons(GtkWindow* window) {
  GList* list = nullptr;
  for (int size : {64, 256}) {
    auto* pixels = new std::vector<std::uint8_t>(draw_app_icon(size));
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
        pixels->data(), GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4,
        [](guchar*, gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); },
        pixels);
    if (pixbuf) list = g_list_append(list, pixbuf);  // a rejected image is simply not set
  }
  gtk_window_set_icon_list(window, list);
  g_list_free_full(list, g_object_unref);
}

}  // namespace

int run_workbench(std::string_view page_html, const HarnessHooks& hooks) {
  // 1. The event loop, and the proxy that wakes it.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "Failed to create application window: cannot open display\n");
    std::exit(1);
  }
  auto sink = std::make_shared<GlibEventSink>();
  EventProxy events(sink);
  static App app;

  // 2. The primary monitor: the one holding the point (0, 0).
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_monitor_at_point(display, 0, 0) : nullptr;
  GdkRectangle area{0, 0, 0, 0};
  int monitor_scale = 1;
  if (monitor) {
    gdk_monitor_get_geometry(monitor, &area);
    monitor_scale = gdk_monitor_get_scale_factor(monitor);
  }
  const double scale = monitor_scale * dpi_scale(gdk_screen_get_default());
  const auto screen_width = static_cast<std::uint32_t>(std::max(0, area.width * monitor_scale));
  const auto screen_height = static_cast<std::uint32_t>(std::max(0, area.height * monitor_scale));

  // 3. The restored size and place.
  const WindowGeometry geometry = initial_window_geometry(
      screen_width, screen_height, area.x * monitor_scale, area.y * monitor_scale, scale);

  // 4. The window.
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!widget) {
    std::fprintf(stderr, "Failed to create application window: gtk_window_new failed\n");
    std::exit(1);
  }
  GtkWindow* window = GTK_WINDOW(widget);
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  gtk_window_set_title(window, kTitle);
  gtk_window_set_default_size(window, std::max(1, static_cast<int>(geometry.width) / monitor_scale),
                              std::max(1, static_cast<int>(geometry.height) / monitor_scale));
  GdkGeometry hints{};
  hints.min_width = static_cast<int>(920 * scale / monitor_scale);
  hints.min_height = static_cast<int>(620 * scale / monitor_scale);
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_move(window, geometry.left / monitor_scale, geometry.top / monitor_scale);
  gtk_window_set_resizable(window, TRUE);
  gtk_window_set_decorated(window, TRUE);
  set_icons(window);

  // 5. Maximised at once; the computed size is what restoring gives.
  gtk_window_maximize(window);

  // 6, 7. The workers, before the web view exists.
  app.loop.ble_commands = start_ble_worker(events);
  app.loop.uart_commands = start_uart_worker(events);
  app.loop.screen_width = screen_width;
  app.loop.screen_height = screen_height;
  app.host_window = std::make_unique<GtkHostWindow>(window);
  app.loop.window = app.host_window.get();

  // 8. The web view with the page, filling the window.
  PageContext page_context{events, app.loop.ble_commands, app.loop.uart_commands, scale,
                           screen_width, screen_height};
  app.page = std::make_unique<GtkPageView>(
      page_html,
      [page_context, observe = hooks.on_page_message](std::string_view text) {
        if (observe) observe(text);
        handle_page_message(page_context, text);
      },
      hooks.extra_script, hooks.on_message);
  if (!app.page->widget()) {
    std::fprintf(stderr, "Error: WebKitWebView could not be created\n");
    return 1;
  }
  app.loop.page = app.page.get();
  gtk_container_add(GTK_CONTAINER(window), app.page->widget());

  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), &app);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), &app);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), &app);
  g_signal_connect_swapped(window, "notify::scale-factor",
                           G_CALLBACK(+[](App* a) { on_scale_changed(*a); }), &app);
  g_signal_connect_swapped(gtk_settings_get_default(), "notify::gtk-xft-dpi",
                           G_CALLBACK(+[](App* a) { on_scale_changed(*a); }), &app);
  app.last_scale = scale;
  sink->set_handler([](AppEvent e) { handle(app, loop_event::User{std::move(e)}); });

  gtk_widget_show_all(widget);
  gtk_window_present(window);

  if (hooks.on_start) hooks.on_start(events);

  // 9. The loop; it ends only through the loop handler's exit.
  gtk_main();
  return 0;
}

}  // namespace lumerith
