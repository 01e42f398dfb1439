#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "host/loop_handler.h"
#include "host/script_pacer.h"

namespace lumerith {

// The user style sheet that keeps the page's font tokens to the families this
// machine has (see installed_font_overrides); empty when it has them all.
// Safe on any thread.
std::string page_font_style(std::string_view html);

// Puts the options of the page's script engine into the environment, which
// every web process inherits; a value the environment already holds stays.
// Call before any other thread starts: the environment is not thread-safe.
void set_page_engine_options();

// The WebKitGTK view filling the window: the page given as text, the frozen
// window.ipc channel in every frame, scripts run without waiting.
class GtkPageView final : public PageView, private ScriptOutlet {
 public:
  using MessageHandler = std::function<void(std::string_view)>;

  // Loads `html` at once, under `style_sheet` (a user style sheet, or empty).
  // Null view() when WebKit could not make one.
  GtkPageView(std::string_view html, std::string style_sheet, MessageHandler on_page_message,
              std::string extra_script, MessageHandler on_harness_message);
  ~GtkPageView() override;
  GtkPageView(const GtkPageView&) = delete;
  GtkPageView& operator=(const GtkPageView&) = delete;

  GtkWidget* widget() const { return GTK_WIDGET(view_); }
  void deliver(const AppEvent& event) override;

 private:
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer self);
  static void on_harness_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                        gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                  WebKitHitTestResult*, gpointer);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);

  void evaluate(std::string_view script) override;
  void deliver_batch(std::string_view events_json) override;
  void schedule_flush(std::chrono::milliseconds delay) override;
  static gboolean on_flush(gpointer self);

  WebKitWebView* view_ = nullptr;
  ScriptPacer pacer_;
  MessageHandler on_page_message_;
  MessageHandler on_harness_message_;
};

}  // namespace lumerith
