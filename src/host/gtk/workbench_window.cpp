/*
 * Runs the workbench window on GTK: a start routine drives one platform object, which opens the
 * display, describes the screens, builds the window and its page, and then turns the main loop.
 * Screen queries and window specs use physical pixels while GTK takes logical ones, so sizes are
 * multiplied or divided by an integer scale at this border. The order of calls matters: open_loop
 * makes the event sink, primary_screen records the scale that later conversions share, and
 * create_window and create_page_view must both succeed before show_window joins them. From then on
 * GTK signals are turned into calls on the workbench loop, and queued application events reach it
 * through the sink.
 */
#include "host/gtk/workbench_window.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "host/app_icons.h"
#include "host/gtk/glib_event_sink.h"
#include "host/gtk/secret_store.h"
#include "host/gtk/web_view.h"
#include "host/loop_handler.h"
#include "host/settings_files.h"
#include "host/workers.h"
#include "uart/uart_worker.h"

namespace lumerith {
namespace {

// Physical pixels = GTK's logical pixels × the window's integer scale; the
// reported scale factor also carries the screen's DPI (Xft.dpi) over 96.
double dpi_scale(GdkScreen* screen) {
  // GDK answers -1 when no resolution is set, and that counts as a plain 1.0. A setting of 144
  // gives 144 / 96 = 1.5.
  const double resolution = screen ? gdk_screen_get_resolution(screen) : -1;
  return resolution > 0 ? resolution / 96.0 : 1.0;
}

// Answers the loop's questions about the window and asks the user for file paths. The GtkWindow is
// borrowed, neither referenced nor destroyed here, so it must outlive this object.
class GtkHostWindow final : public HostWindow {
 public:
  explicit GtkHostWindow(GtkWindow* window) : window_(window) {}

  bool is_fullscreen() const override { return fullscreen_; }
  void set_fullscreen(bool on) override {
    // GTK applies this asynchronously; the requested state is what the page
    // is told now, and the following resize reports the real size.
    fullscreen_ = on;
    if (on) {
      // An unrealized window has no GdkWindow yet, as when create_window asks for fullscreen
      // before showing it; the search below is then skipped and monitor 0 is used.
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
      GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
      GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
      int index = 0;
      // GTK wants the monitor's index rather than its pointer, so the index is found by comparing
      // pointers.
      for (int i = 0; monitor && i < gdk_display_get_n_monitors(display); ++i) {
        if (gdk_display_get_monitor(display, i) == monitor) index = i;
      }
      gtk_window_fullscreen_on_monitor(window_, gtk_window_get_screen(window_), index);
    } else {
      gtk_window_unfullscreen(window_);
    }
  }
  // Called from the window-state event, so a change made by the window manager also corrects the
  // flag that set_fullscreen set ahead of time.
  void note_state(bool fullscreen) { fullscreen_ = fullscreen; }
  std::uint32_t inner_width() const override {
    // The allocation is in logical pixels: 1280 wide at integer scale 2 is reported as 2560. The
    // DPI part of the scale is left out because it does not change how many pixels the window
    // covers.
    return static_cast<std::uint32_t>(gtk_widget_get_allocated_width(GTK_WIDGET(window_)) *
                                      integer_scale());
  }
  std::uint32_t inner_height() const override {
    return static_cast<std::uint32_t>(gtk_widget_get_allocated_height(GTK_WIDGET(window_)) *
                                      integer_scale());
  }
  double scale_factor() const override {
    // Integer scale 2 at 96 DPI gives 2.0; integer scale 1 at 144 DPI gives 1.5.
    return integer_scale() * dpi_scale(gtk_window_get_screen(window_));
  }
  int integer_scale() const { return gtk_widget_get_scale_factor(GTK_WIDGET(window_)); }

  void ask_save_path(const std::string& title, const std::string& suggested_name,
                     const std::string& folder, std::function<void(std::string)> chosen) override {
    ask(GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", title, suggested_name, folder, std::move(chosen));
  }
  void ask_open_path(const std::string& title, const std::string& folder,
                     std::function<void(std::string)> chosen) override {
    ask(GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", title, "", folder, std::move(chosen));
  }

 private:
  // GTK's own file chooser, modal to the window but not blocking the loop:
  // events keep reaching the page while the user picks a file.
  void ask(GtkFileChooserAction action, const char* accept, const std::string& title,
           const std::string& suggested_name, const std::string& folder,
           std::function<void(std::string)> chosen) {
    // While a dialog is open a further request only raises it; the new callback is dropped without
    // being called.
    if (dialog_) {
      gtk_window_present(GTK_WINDOW(dialog_));  // one question at a time
      return;
    }
    dialog_ =
        gtk_file_chooser_dialog_new(title.c_str(), window_, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                    accept, GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog_);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog_), GTK_RESPONSE_ACCEPT);
    // Where the last file of its kind went, while that folder is there.
    const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    // The folder falls back in steps: the remembered one if it still exists, then the user's
    // documents folder, which may be null when none is configured, then the home directory.
    const bool remembered = !folder.empty() && g_file_test(folder.c_str(), G_FILE_TEST_IS_DIR);
    gtk_file_chooser_set_current_folder(chooser, remembered  ? folder.c_str()
                                                 : documents ? documents
                                                             : g_get_home_dir());
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
      // The overwrite question is asked inside the dialog, before the accept response arrives, so
      // the callback gets a path the user has already agreed to replace.
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      gtk_file_chooser_set_current_name(chooser, suggested_name.c_str());
    }
    gtk_window_set_modal(GTK_WINDOW(dialog_), TRUE);
    chosen_ = std::move(chosen);
    g_signal_connect(dialog_, "response", G_CALLBACK(on_response), this);
    gtk_widget_show(dialog_);
  }

  // Runs for accept, cancel and closing the dialog alike. The callback is called only for an
  // accepted, non-empty path, so a caller gets no word of a cancelled question.
  static void on_response(GtkDialog* dialog, gint response, gpointer self) {
    auto* host = static_cast<GtkHostWindow*>(self);
    std::string path;
    if (response == GTK_RESPONSE_ACCEPT) {
      // The name is null when the choice has no local path; the path then stays empty, and g_free
      // accepts null.
      gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
      if (file) path = file;
      g_free(file);
    }
    // All state is cleared before the callback runs, so the callback may ask the next question at
    // once; with dialog_ still set, ask would turn it away. A moved-from std::function has an
    // unspecified value, hence the explicit null.
    auto chosen = std::move(host->chosen_);
    host->chosen_ = nullptr;
    host->dialog_ = nullptr;
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (!path.empty() && chosen) chosen(std::move(path));
  }

  GtkWindow* window_;
  bool fullscreen_ = false;
  // Non-null just while a question is open, which is what lets ask keep to one at a time.
  GtkWidget* dialog_ = nullptr;
  std::function<void(std::string)> chosen_;
};

void set_icons(GtkWindow* window, const std::vector<int>& sizes) {
  GList* list = nullptr;
  for (int size : sizes) {
    // The pixbuf uses these bytes without copying them, so they live on the heap until its destroy
    // callback deletes them. Rows are size * 4 bytes of RGBA: an icon of 32 needs 32 * 32 * 4 =
    // 4096 bytes.
    auto* pixels = new std::vector<std::uint8_t>(draw_app_icon(size));
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
        pixels->data(), GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4,
        [](guchar*, gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); },
        pixels);
    if (pixbuf) list = g_list_append(list, pixbuf);  // a rejected image is simply not set
  }
  gtk_window_set_icon_list(window, list);
  // The window holds its own references to the icons, so the list and its references are released
  // here.
  g_list_free_full(list, g_object_unref);
}

// The start routine's steps over GTK: physical pixels in, logical pixels out,
// at the primary monitor's integer scale.
class GtkStartPlatform final : public StartPlatform {
 public:
  explicit GtkStartPlatform(std::string_view page_html) : page_html_(page_html) {}

  Result<std::shared_ptr<EventSink>> open_loop() override {
    // Has to come before the std::async below, which starts a thread: changing the environment is
    // not thread-safe once others may read it.
    set_page_engine_options();
    // Asking fontconfig about the page's fonts takes as long as a few frames;
    // it runs while GTK opens the display (or later, on this thread, if no
    // thread can be had now).
    try {
      font_style_ = std::async(std::launch::async, page_font_style, page_html_);
    } catch (const std::system_error&) {
    }
    if (!gtk_init_check(nullptr, nullptr)) {
      return Failure{"cannot open display"};
    }
    // Made without a context, so its idle sources go to the default one, which gtk_main turns. The
    // typed pointer is kept because show_window still has to set the handler.
    sink_ = std::make_shared<GlibEventSink>();
    return std::shared_ptr<EventSink>(sink_);
  }

  // Takes the monitor at the desktop's origin as the primary one and records its scale in
  // monitor_scale_. Call it before screens and create_window, which convert with that scale and
  // would otherwise use 1. A 1920 × 1080 area at scale 2 is reported as 3840 × 2160; without a
  // monitor the size is zero.
  ScreenInfo primary_screen() override {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_monitor_at_point(display, 0, 0) : nullptr;
    GdkRectangle area{0, 0, 0, 0};
    if (monitor) {
      gdk_monitor_get_geometry(monitor, &area);
      monitor_scale_ = gdk_monitor_get_scale_factor(monitor);
    }
    ScreenInfo screen;
    // Clamped before the cast, since a negative value would wrap to a huge unsigned one.
    screen.width = static_cast<std::uint32_t>(std::max(0, area.width * monitor_scale_));
    screen.height = static_cast<std::uint32_t>(std::max(0, area.height * monitor_scale_));
    screen.left = area.x * monitor_scale_;
    screen.top = area.y * monitor_scale_;
    screen.scale_factor = monitor_scale_ * dpi_scale(gdk_screen_get_default());
    return screen;
  }

  std::vector<ScreenArea> screens() override {
    std::vector<ScreenArea> areas;
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* primary = display ? gdk_display_get_monitor_at_point(display, 0, 0) : nullptr;
    const int count = display ? gdk_display_get_n_monitors(display) : 0;
    for (int i = 0; i < count; ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      GdkRectangle area{0, 0, 0, 0};
      gdk_monitor_get_geometry(monitor, &area);
      // Each area is multiplied by the primary's scale, not its own, so that create_window's
      // division undoes it: a monitor at x 1920 with scale 2 is given as 3840, and a window placed
      // there moves to 3840 / 2 = 1920.
      const ScreenArea physical{
          area.x * monitor_scale_, area.y * monitor_scale_,
          static_cast<std::uint32_t>(std::max(0, area.width * monitor_scale_)),
          static_cast<std::uint32_t>(std::max(0, area.height * monitor_scale_))};
      // The primary first: a window off every screen is centred on it.
      areas.insert(monitor == primary ? areas.begin() : areas.end(), physical);
    }
    return areas;
  }

  std::string settings_path() override { return desktop_settings_path(); }
  SettingsFiles* settings_files() override { return &system_settings_files(); }

  Result<HostWindow*> create_window(const WindowSpec& spec) override {
    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!widget) return Failure{"gtk_window_new failed"};
    window_ = GTK_WINDOW(widget);
    // This setting belongs to the whole GTK process, so the file dialogs follow it too.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 spec.dark_frame ? TRUE : FALSE, nullptr);
    gtk_window_set_title(window_, spec.title.c_str());
    // Integer division can reach zero, as 1 / 2 does, so each side is held to at least one logical
    // pixel.
    gtk_window_set_default_size(window_, std::max(1, logical(spec.geometry.width)),
                                std::max(1, logical(spec.geometry.height)));
    GdkGeometry hints{};
    hints.min_width = logical(spec.min_width);
    hints.min_height = logical(spec.min_height);
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_move(window_, spec.geometry.left / monitor_scale_,
                    spec.geometry.top / monitor_scale_);
    gtk_window_set_resizable(window_, spec.resizable ? TRUE : FALSE);
    gtk_window_set_decorated(window_, spec.decorated ? TRUE : FALSE);
    set_icons(window_, spec.icon_sizes);
    // Asked for before the window is shown, so it appears maximised at once.
    if (spec.maximised) gtk_window_maximize(window_);
    // Made before the fullscreen request, which goes through it so that its flag and GTK's state
    // change together.
    host_window_ = std::make_unique<GtkHostWindow>(window_);
    if (spec.fullscreen) host_window_->set_fullscreen(true);
    return host_window_.get();
  }

  Sender<BleCommand> start_ble_worker(EventProxy events) override {
    // The namespace is spelled out because the bare name would find this method and call it again
    // without end.
    return lumerith::start_ble_worker(std::move(events));
  }
  Sender<UartCommand> start_uart_worker(EventProxy events) override {
    return lumerith::start_uart_worker(std::move(events));
  }
  void release_serial_ports() override { release_open_serial_ports(); }
  FileSystem* file_system() override { return &system_file_system(); }
  StorageOpener session_storage() override { return database_storage(desktop_sessions_path()); }
  std::shared_ptr<BrokerClient> broker_client() override { return make_broker_client(); }
  std::shared_ptr<SecretStore> secret_store() override { return make_desktop_secret_store(); }

  PageView* create_page_view(PageViewSpec spec) override {
    // The style prepared by open_loop serves only the same page text. Calling get waits for the
    // thread if it is still busy and leaves the future invalid, so a later call, or one after no
    // thread could be had, works the style out here instead.
    std::string style = font_style_.valid() && spec.html == page_html_ ? font_style_.get()
                                                                       : page_font_style(spec.html);
    page_ = std::make_unique<GtkPageView>(
        spec.html, std::move(style), std::move(spec.on_page_message), std::move(spec.extra_script),
        std::move(spec.on_harness_message));
    if (!page_->widget()) return nullptr;
    return page_.get();
  }

  void show_window(WorkbenchLoop& loop) override {
    // Set before the signals are connected, because their handlers use loop_ without checking it.
    // They are connected before the window is shown so that its first size and state events are
    // reported too.
    loop_ = &loop;
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
    // The reported scale has two factors, so both are watched: the window's integer scale and the
    // DPI in the GTK settings. Swapped connections pass this object first, which is why the
    // handler can take it alone.
    g_signal_connect_swapped(window_, "notify::scale-factor", G_CALLBACK(on_scale_changed), this);
    g_signal_connect_swapped(gtk_settings_get_default(), "notify::gtk-xft-dpi",
                             G_CALLBACK(on_scale_changed), this);
    gtk_container_add(GTK_CONTAINER(window_), page_->widget());
    // In place before run_loop turns the loop, whose idle source drains the queued events into
    // this handler.
    sink_->set_handler([this](AppEvent e) { loop_->deliver(std::move(e)); });
    gtk_widget_show_all(GTK_WIDGET(window_));
    gtk_window_present(window_);
  }

  void run_loop() override { gtk_main(); }

 private:
  // Rounds toward zero: 1001 physical pixels at scale 2 become 500 logical ones.
  int logical(std::uint32_t physical) const { return static_cast<int>(physical) / monitor_scale_; }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<GtkStartPlatform*>(self)->loop_->close_requested();
    return TRUE;  // the ending exits the process; GTK must not destroy the window first
  }

  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer self) {
    auto* platform = static_cast<GtkStartPlatform*>(self);
    const int scale = gtk_widget_get_scale_factor(widget);
    // The size comes from the event, as the widget's allocation still holds the old one until
    // GTK's own handling follows.
    platform->loop_->window_configured(static_cast<std::uint32_t>(event->width * scale),
                                       static_cast<std::uint32_t>(event->height * scale));
    platform->report_placement();
    // FALSE lets GTK go on with its own handling, which lays out the page at the new size.
    return FALSE;
  }

  // The size and place as gtk_window_resize and gtk_window_move take them.
  void report_placement() {
    int width = 0;
    int height = 0;
    int left = 0;
    int top = 0;
    gtk_window_get_size(window_, &width, &height);
    gtk_window_get_position(window_, &left, &top);
    const int scale = host_window_->integer_scale();
    loop_->window_placed({static_cast<std::uint32_t>(std::max(0, width * scale)),
                          static_cast<std::uint32_t>(std::max(0, height * scale)), left * scale,
                          top * scale, maximised_, host_window_->is_fullscreen()});
  }

  static void on_scale_changed(GtkStartPlatform* self) { self->loop_->scale_may_have_changed(); }

  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    auto* platform = static_cast<GtkStartPlatform*>(self);
    // Such events also come for focus and other changes. Without this test, one arriving before a
    // requested fullscreen takes effect would undo the flag set_fullscreen has already set.
    if (event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) {
      platform->host_window_->note_state((event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) !=
                                         0);
    }
    platform->maximised_ = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    // Reported after both flags are updated, since the placement carries them.
    platform->report_placement();
    return FALSE;
  }

  std::string_view page_html_;
  // A future from std::async waits in its destructor, so the font thread cannot outlive this
  // object, even when the display fails to open.
  std::future<std::string> font_style_;
  // Stays 1 until primary_screen finds a monitor; each conversion divides or multiplies by it, so
  // it must not be zero.
  int monitor_scale_ = 1;
  bool maximised_ = false;
  std::shared_ptr<GlibEventSink> sink_;
  GtkWindow* window_ = nullptr;
  std::unique_ptr<GtkHostWindow> host_window_;
  std::unique_ptr<GtkPageView> page_;
  // Borrowed, and null until show_window.
  WorkbenchLoop* loop_ = nullptr;
};

}  // namespace

// The platform lives on this stack frame for the whole start routine, loop included, because the
// signal handlers hold plain pointers to it. The page text is only viewed, so the caller must keep
// it alive until this returns.
int run_workbench(std::string_view page_html, const HarnessHooks& hooks) {
  GtkStartPlatform platform(page_html);
  return run_start_routine(platform, page_html, hooks, process_exit(), std::cerr);
}

}  // namespace lumerith
