#include "host/gtk/glib_event_sink.h"

#include <chrono>

namespace lumerith {

GlibEventSink::GlibEventSink(GMainContext* context)
    : context_(context ? g_main_context_ref(context) : nullptr) {}

GlibEventSink::~GlibEventSink() {
  if (context_) g_main_context_unref(context_);
}

bool GlibEventSink::post(AppEvent& event) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(event));
    if (!scheduled_) scheduled_ = wake = true;
  }
  if (wake) {
    // An idle source never runs inline, so an event posted on the UI thread
    // itself arrives on a later turn of the loop, after those queued before it.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, &GlibEventSink::drain, this, nullptr);
    g_source_attach(source, context_);
    g_source_unref(source);
  }
  return true;
}

std::size_t GlibEventSink::backlog() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

gboolean GlibEventSink::drain(gpointer self) {
  auto* sink = static_cast<GlibEventSink*>(self);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(8);
  for (;;) {
    AppEvent event;
    {
      std::lock_guard lock(sink->mutex_);
      if (sink->queue_.empty()) {
        sink->scheduled_ = false;
        return G_SOURCE_REMOVE;
      }
      event = std::move(sink->queue_.front());
      sink->queue_.pop_front();
    }
    if (sink->handler_) sink->handler_(std::move(event));
    if (std::chrono::steady_clock::now() >= deadline) return G_SOURCE_CONTINUE;
  }
}

}  // namespace lumerith
