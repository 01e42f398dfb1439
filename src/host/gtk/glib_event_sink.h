#pragma once

#include <glib.h>

#include <deque>
#include <functional>
#include <mutex>

#include "spine/event_proxy.h"

namespace lumerith {

// The UI thread's event queue: any thread posts, and an idle source on the
// GLib main context delivers the events one at a time, in order. A time budget
// per dispatch keeps a flood from starving input and painting.
class GlibEventSink final : public EventSink {
 public:
  using Handler = std::function<void(AppEvent)>;

  // `context` null means the default main context (the GTK loop's).
  explicit GlibEventSink(GMainContext* context = nullptr);
  ~GlibEventSink() override;
  GlibEventSink(const GlibEventSink&) = delete;
  GlibEventSink& operator=(const GlibEventSink&) = delete;

  // Set on the UI thread before events can arrive.
  void set_handler(Handler handler) { handler_ = std::move(handler); }

  bool post(AppEvent& event) override;
  std::size_t backlog() const override;

 private:
  static gboolean drain(gpointer self);

  GMainContext* context_;
  mutable std::mutex mutex_;
  std::deque<AppEvent> queue_;
  bool scheduled_ = false;
  Handler handler_;
};

}  // namespace lumerith
