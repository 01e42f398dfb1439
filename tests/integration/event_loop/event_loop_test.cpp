// Events from many threads through EventProxy into a GLib loop: each arrives
// once, and each thread's events arrive in the order it sent them.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "host/gtk/glib_event_sink.h"

namespace lumerith {
namespace {

TEST(GlibEventSink, EightProducersAMillionEventsEachDeliveredOnceInOrder) {
  constexpr std::uint32_t kProducers = 8;
  constexpr std::uint32_t kEach = 1'000'000;
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  auto sink = std::make_shared<GlibEventSink>(context);

  std::vector<std::uint32_t> next(kProducers, 0);
  std::uint64_t delivered = 0, out_of_order = 0;
  sink->set_handler([&](AppEvent e) {
    const auto& info = std::get<WindowInfo>(e);  // producer in screen_width, sequence in screen_height
    if (info.screen_height != next[info.screen_width]) ++out_of_order;
    next[info.screen_width] = info.screen_height + 1;
    if (++delivered == std::uint64_t{kProducers} * kEach) g_main_loop_quit(loop);
  });

  std::vector<std::thread> producers;
  for (std::uint32_t p = 0; p < kProducers; ++p) {
    producers.emplace_back([p, proxy = EventProxy(sink)] {
      for (std::uint32_t i = 0; i < kEach; ++i) proxy.send(WindowInfo{p, i, 1.0, 0, 0, false});
    });
  }
  g_main_loop_run(loop);
  for (auto& t : producers) t.join();

  EXPECT_EQ(delivered, std::uint64_t{kProducers} * kEach);
  EXPECT_EQ(out_of_order, 0u);
  for (std::uint32_t p = 0; p < kProducers; ++p) EXPECT_EQ(next[p], kEach);
  g_main_loop_unref(loop);
  g_main_context_unref(context);
}

TEST(GlibEventSink, AnEventPostedOnTheLoopThreadArrivesOnALaterTurn) {
  GMainContext* context = g_main_context_new();
  auto sink = std::make_shared<GlibEventSink>(context);
  std::vector<std::string> seen;
  sink->set_handler([&](AppEvent e) { seen.emplace_back(event_name(e)); });
  EventProxy(sink).send(BleScanStarted{});
  EXPECT_TRUE(seen.empty());  // not delivered inside send
  EXPECT_EQ(EventProxy(sink).backlog(), 1u);  // producers that can wait see it
  while (g_main_context_iteration(context, FALSE)) {
  }
  EXPECT_EQ(seen, std::vector<std::string>{"ble_scan_started"});
  EXPECT_EQ(EventProxy(sink).backlog(), 0u);
  g_main_context_unref(context);
}

}  // namespace
}  // namespace lumerith
