#pragma once

#include <glib.h>

#include "host/ui_event_queue.h"
#include "spine/event_proxy.h"

namespace lumerith {

// The UI event queue woken through a GLib main context: an idle source drains
// it on the context's thread.
class GlibEventSink final : public EventSink {
 public:
  using Handler = UiEventQueue::Handler;

  // `context` null means the default main context (the GTK loop's); the
  // clock times each drain's delivery budget.
  explicit GlibEventSink(GMainContext* context = nullptr, const Clock& clock = system_clock());
  ~GlibEventSink() override;
  GlibEventSink(const GlibEventSink&) = delete;
  GlibEventSink& operator=(const GlibEventSink&) = delete;

  // Set on the UI thread before events can arrive.
  void set_handler(Handler handler) { handler_ = std::move(handler); }

  bool post(AppEvent& event) override;
  std::size_t backlog() const override { return queue_.backlog(); }

 private:
  static gboolean on_idle(gpointer self);

  GMainContext* context_;
  const Clock& clock_;
  UiEventQueue queue_;
  Handler handler_;
};

}  // namespace lumerith
