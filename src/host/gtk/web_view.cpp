#include "host/gtk/web_view.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "host/page_languages.h"
#include "host/page_view_policy.h"
#include "spine/clock.h"
#include "spine/event_json.h"

namespace lumerith {
namespace {

// What the web process aims to stay under, in MiB: above it WebKit collects
// and drops its caches.
constexpr unsigned kWebProcessMemoryLimitMb = 256;

// How often the web process looks at its memory, in seconds. Each look reads
// its whole /proc/self/smaps on the page's thread, 50-150 ms with the
// thousand-odd mappings WebKit makes, and at WebKit's 30 s that stall
// showed in the needle and in the History chart's answer to the wheel.
constexpr double kWebProcessMemoryCheckSeconds = 300;

// The script engine collects once this much has been allocated since its
// last collection. Its default for a page, 32 MiB, lets a fast stream's
// parsed events pile up by 15-40 MiB between collections; at 4 MiB the web
// process stays within a few MiB for the same work.
constexpr const char* kScriptHeapStepBytes = "4194304";

// Defined before any page script runs, in every frame; frozen so the page
// cannot replace the channel.
constexpr const char* kIpcScript =
    "Object.defineProperty(window, 'ipc', { value: Object.freeze({ postMessage: s => "
    "window.webkit.messageHandlers.ipc.postMessage(s) }) });";

// The one function every batch of events goes through: the same text each
// time, so the page's engine compiles it once; the events arrive as the
// string argument `events`.
const std::string kBatchBody = page_event_loop("JSON.parse(events)");

// Only strings travel; anything else the page posts is dropped.
std::string string_of(WebKitJavascriptResult* result, bool& ok) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  ok = value && jsc_value_is_string(value);
  if (!ok) return {};
  gchar* text = jsc_value_to_string(value);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

PageMenuItem page_menu_item(WebKitContextMenuItem* item) {
  if (webkit_context_menu_item_is_separator(item)) return PageMenuItem::Other;
  switch (webkit_context_menu_item_get_stock_action(item)) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
      return PageMenuItem::Copy;
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
      return PageMenuItem::Cut;
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
      return PageMenuItem::Paste;
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
      return PageMenuItem::PasteAsPlainText;
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
      return PageMenuItem::Delete;
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      return PageMenuItem::SelectAll;
    default:
      return PageMenuItem::Other;
  }
}

// Whether the web view would take `family` as named, as it matches fonts:
// fontconfig's best match for it has that family or one of the aliases the
// configuration binds to it strongly.
bool has_font_family(std::string_view family) {
  const std::string name(family);
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  // The names up to the last strong one count; the weak ones after it are
  // the configuration's defaults, which every name gets.
  std::vector<std::string> accepted;
  std::size_t strong = 0;
  FcValue value;
  FcValueBinding binding;
  for (int i = 0; FcPatternGetWithBinding(pattern, FC_FAMILY, i, &value, &binding) == FcResultMatch;
       ++i) {
    if (value.type != FcTypeString) continue;
    accepted.emplace_back(reinterpret_cast<const char*>(value.u.s));
    if (binding != FcValueBindingWeak) strong = accepted.size();
  }
  accepted.resize(strong);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  bool found = false;
  FcChar8* matched = nullptr;
  for (int i = 0;
       match && !found && FcPatternGetString(match, FC_FAMILY, i, &matched) == FcResultMatch; ++i) {
    found = std::any_of(accepted.begin(), accepted.end(), [matched](const std::string& a) {
      return FcStrCmpIgnoreCase(matched, reinterpret_cast<const FcChar8*>(a.c_str())) == 0;
    });
  }
  if (match) FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  return found;
}

// One local page given as text, never navigated, saving nothing: a context
// of its own with no disk storage and the smallest caches.
WebKitWebContext* page_context() {
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kWebProcessMemoryLimitMb);
  webkit_memory_pressure_settings_set_poll_interval(pressure, kWebProcessMemoryCheckSeconds);
  auto* context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                      "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(data);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // WebKit hands the locale's names to the page as they are, and "C" is no
  // language: the chart's number and date formatting would throw.
  std::vector<std::string_view> names;
  for (const gchar* const* name = g_get_language_names(); *name; ++name) names.emplace_back(*name);
  const std::vector<std::string> tags = page_languages(names);
  std::vector<const gchar*> list;
  for (const std::string& tag : tags) list.push_back(tag.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_preferred_languages(context, list.data());
  return context;
}

WebKitSettings* page_settings() {
  WebKitSettings* settings = webkit_settings_new();
  // A flat 2D page paints cheaply on the CPU; GL compositing without a GPU
  // (software GL, virtual displays) costs several cores while the needle moves.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // The page has no history to go back to, and no media, 3D or audio.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_media(settings, FALSE);
  webkit_settings_set_enable_mediasource(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, FALSE);
  webkit_settings_set_enable_media_capabilities(settings, FALSE);
  webkit_settings_set_enable_encrypted_media(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_webrtc(settings, FALSE);
  return settings;
}

}  // namespace

void set_page_engine_options() { g_setenv("JSC_largeHeapSize", kScriptHeapStepBytes, FALSE); }

std::string page_font_style(std::string_view html) {
  return installed_font_overrides(html, has_font_family);
}

GtkPageView::GtkPageView(std::string_view html, std::string style_sheet,
                         MessageHandler on_page_message, std::string extra_script,
                         MessageHandler on_harness_message)
    : pacer_(*this, system_clock()),
      on_page_message_(std::move(on_page_message)),
      on_harness_message_(std::move(on_harness_message)) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  g_signal_connect(manager, "script-message-received::ipc", G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler(manager, "ipc");
  WebKitUserScript* ipc =
      webkit_user_script_new(kIpcScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, ipc);
  webkit_user_script_unref(ipc);
  if (!style_sheet.empty()) {
    WebKitUserStyleSheet* sheet =
        webkit_user_style_sheet_new(style_sheet.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                    WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(manager, sheet);
    webkit_user_style_sheet_unref(sheet);
  }
  if (!extra_script.empty()) {
    g_signal_connect(manager, "script-message-received::harness",
                     G_CALLBACK(on_harness_script_message), this);
    webkit_user_content_manager_register_script_message_handler(manager, "harness");
    WebKitUserScript* extra =
        webkit_user_script_new(extra_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, extra);
    webkit_user_script_unref(extra);
  }

  WebKitWebContext* context = page_context();
  WebKitSettings* settings = page_settings();
  GtkWidget* widget =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                              manager, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(context);
  g_object_unref(manager);
  if (!widget) return;
  view_ = WEBKIT_WEB_VIEW(widget);
  g_object_ref_sink(view_);
  const GdkRGBA background{kPageBackground.red / 255.0, kPageBackground.green / 255.0,
                           kPageBackground.blue / 255.0, 1.0};
  webkit_web_view_set_background_color(view_, &background);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
  const std::string text(html);
  webkit_web_view_load_html(view_, text.c_str(), nullptr);
}

GtkPageView::~GtkPageView() {
  if (view_) {
    // Disconnect handlers to avoid callbacks into a destroyed object.
    g_signal_handlers_disconnect_by_data(view_, this);
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view_);
    g_signal_handlers_disconnect_by_data(manager, this);
    g_object_unref(view_);
  }
}

void GtkPageView::deliver(const AppEvent& event) {
  if (view_) pacer_.submit(event);
}

void GtkPageView::evaluate(std::string_view script) {
  // Passed with its length; the result, errors included, is not waited for.
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkPageView::deliver_batch(std::string_view events_json) {
  // A string value must be UTF-8; the event writer's output always is, and
  // anything else still reaches the page as a script of its own.
  if (!g_utf8_validate(events_json.data(), static_cast<gssize>(events_json.size()), nullptr)) {
    ScriptOutlet::deliver_batch(events_json);
    return;
  }
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert_value(
      &arguments, "events",
      g_variant_new_take_string(g_strndup(events_json.data(), events_json.size())));
  GVariant* values = g_variant_ref_sink(g_variant_dict_end(&arguments));
  webkit_web_view_call_async_javascript_function(view_, kBatchBody.c_str(), -1, values, nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
  g_variant_unref(values);
}

void GtkPageView::schedule_flush(std::chrono::milliseconds delay) {
  // Same priority as the event queue's source, so a flush due now runs in the same turn.
  if (delay.count() <= 0) {
    g_idle_add_full(G_PRIORITY_DEFAULT, &GtkPageView::on_flush, this, nullptr);
  } else {
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
                       &GtkPageView::on_flush, this, nullptr);
  }
}

gboolean GtkPageView::on_flush(gpointer self) {
  static_cast<GtkPageView*>(self)->pacer_.flush_due();
  return G_SOURCE_REMOVE;
}

void GtkPageView::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                    gpointer self) {
  bool ok;
  const std::string text = string_of(result, ok);
  auto* page = static_cast<GtkPageView*>(self);
  if (ok && page->on_page_message_) page->on_page_message_(text);
}

void GtkPageView::on_harness_script_message(WebKitUserContentManager*,
                                            WebKitJavascriptResult* result, gpointer self) {
  bool ok;
  const std::string text = string_of(result, ok);
  auto* page = static_cast<GtkPageView*>(self);
  if (ok && page->on_harness_message_) page->on_harness_message_(text);
}

gboolean GtkPageView::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                      WebKitHitTestResult*, gpointer) {
  // Separators go with the items between them; a menu left empty is not shown.
  std::vector<WebKitContextMenuItem*> dropped;
  for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(node->data);
    if (!keeps_page_menu_item(page_menu_item(item))) dropped.push_back(item);
  }
  for (WebKitContextMenuItem* item : dropped) webkit_context_menu_remove(menu, item);
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

gboolean GtkPageView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const gchar* uri = webkit_uri_request_get_uri(request);
    if (uri && may_navigate(uri)) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

}  // namespace lumerith
