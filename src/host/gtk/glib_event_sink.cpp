#include "host/gtk/glib_event_sink.h"

namespace lumerith {

GlibEventSink::GlibEventSink(GMainContext* context, const Clock& clock)
    : context_(context ? g_main_context_ref(context) : nullptr), clock_(clock) {}

GlibEventSink::~GlibEventSink() {
  if (context_) g_main_context_unref(context_);
}

bool GlibEventSink::post(AppEvent& event) {
  if (queue_.post(std::move(event))) {
    // An idle source never runs inline, so an event posted on the UI thread
    // itself arrives on a later turn of the loop, after those queued before it.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, &GlibEventSink::on_idle, this, nullptr);
    g_source_attach(source, context_);
    g_source_unref(source);
  }
  return true;
}

gboolean GlibEventSink::on_idle(gpointer self) {
  auto* sink = static_cast<GlibEventSink*>(self);
  return sink->queue_.drain(sink->handler_, sink->clock_) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

}  // namespace lumerith
