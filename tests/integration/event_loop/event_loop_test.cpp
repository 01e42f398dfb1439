// Events from many threads through EventProxy into a GLib loop: each arrives
// once, and each thread's events arrive in the order it sent them.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/gtk/glib_event_sink.h"
#include "support/fake_clock.h"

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
    const auto& info =
        std::get<WindowInfo>(e);  // producer in screen_width, sequence in screen_height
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
  EXPECT_TRUE(seen.empty());                  // not delivered inside send
  EXPECT_EQ(EventProxy(sink).backlog(), 1u);  // producers that can wait see it
  while (g_main_context_iteration(context, FALSE)) {
  }
  EXPECT_EQ(seen, std::vector<std::string>{"ble_scan_started"});
  EXPECT_EQ(EventProxy(sink).backlog(), 0u);
  g_main_context_unref(context);
}

// A flood is cut by the delivery budget and the rest follows on later turns,
// so other sources at the same priority (input, painting) run in between.
TEST(GlibEventSink, AFloodYieldsToOtherSourcesAndTheRestStillArrives) {
  GMainContext* context = g_main_context_new();
  testing::FakeClock clock;
  auto sink = std::make_shared<GlibEventSink>(context, clock);
  std::vector<std::string> seen;
  sink->set_handler([&](AppEvent e) {
    seen.push_back(std::get<BleError>(e).message);
    clock.advance(UiEventQueue::kDeliveryBudget / 2);
  });
  for (int i = 1; i <= 6; ++i) EventProxy(sink).send(BleError{std::to_string(i)});
  GSource* other = g_idle_source_new();
  g_source_set_priority(other, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      other,
      +[](gpointer data) -> gboolean {
        static_cast<std::vector<std::string>*>(data)->push_back("other");
        return G_SOURCE_REMOVE;
      },
      &seen, nullptr);
  g_source_attach(other, context);
  g_source_unref(other);

  while (g_main_context_iteration(context, FALSE)) {
  }
  std::vector<std::string> events;
  for (const auto& s : seen) {
    if (s != "other") events.push_back(s);
  }
  EXPECT_EQ(events, (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
  const auto other_at = std::find(seen.begin(), seen.end(), "other") - seen.begin();
  EXPECT_LE(other_at, 2) << "the first turn delivers two events, then the other source runs";
  EXPECT_EQ(EventProxy(sink).backlog(), 0u);
  g_main_context_unref(context);
}

}  // namespace
}  // namespace lumerith
