#include "host/ui_event_queue.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_clock.h"

namespace lumerith {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;

AppEvent numbered(int n) { return BleError{std::to_string(n)}; }

// Records what it is handed, and spends `cost` of fake time on each event.
struct Recorder {
  explicit Recorder(FakeClock& c, FakeClock::duration each = 0ms) : clock(c), cost(each) {}
  UiEventQueue::Handler handler() {
    return [this](AppEvent e) {
      seen.push_back(std::get<BleError>(e).message);
      clock.advance(cost);
    };
  }
  FakeClock& clock;
  FakeClock::duration cost;
  std::vector<std::string> seen;
};

TEST(UiEventQueue, DeliversInOrderAndWakesOnlyWhenNoDrainIsDue) {
  FakeClock clock;
  UiEventQueue queue;
  Recorder r(clock);
  EXPECT_TRUE(queue.post(numbered(1)));
  EXPECT_FALSE(queue.post(numbered(2)));  // the first wake-up's drain takes it too
  EXPECT_FALSE(queue.post(numbered(3)));
  EXPECT_EQ(queue.backlog(), 3u);

  EXPECT_FALSE(queue.drain(r.handler(), clock));
  EXPECT_EQ(r.seen, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(queue.backlog(), 0u);

  // Emptied: the next post must wake the loop again.
  EXPECT_TRUE(queue.post(numbered(4)));
  EXPECT_FALSE(queue.drain(r.handler(), clock));
  EXPECT_EQ(r.seen.back(), "4");
}

TEST(UiEventQueue, BacklogCountsWhatWaitsNotWhatIsBeingDelivered) {
  FakeClock clock;
  UiEventQueue queue;
  for (int i = 0; i < 3; ++i) queue.post(numbered(i));
  std::vector<std::size_t> backlog_seen;
  queue.drain([&](AppEvent) { backlog_seen.push_back(queue.backlog()); }, clock);
  EXPECT_EQ(backlog_seen, (std::vector<std::size_t>{2, 1, 0}));
}

TEST(UiEventQueue, BudgetCutsTheDrainAfterTheEventThatSpendsIt) {
  struct Case {
    FakeClock::duration cost;
    std::size_t first_drain;  // events delivered before the budget is spent
  } cases[] = {
      {0ms, 20},  // free events: all of them
      {1ms, 8},   // the eighth reaches the budget exactly
      {3ms, 3},   // 9 ms after the third
      {4ms, 2},   // 8 ms after the second
      {20ms, 1},  // one event always goes, however slow
  };
  ASSERT_EQ(UiEventQueue::kDeliveryBudget, 8ms);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cost / 1ms) + " ms per event");
    FakeClock clock;
    UiEventQueue queue;
    for (int i = 0; i < 20; ++i) queue.post(numbered(i));
    Recorder r(clock, c.cost);
    const bool more = queue.drain(r.handler(), clock);
    EXPECT_EQ(r.seen.size(), c.first_drain);
    EXPECT_EQ(more, c.first_drain < 20);
    EXPECT_EQ(queue.backlog(), 20 - c.first_drain);
    // While the rest waits, a post needs no wake-up: the loop drains again.
    EXPECT_EQ(queue.post(numbered(20)), !more);
    while (queue.drain(r.handler(), clock)) {
    }
    ASSERT_EQ(r.seen.size(), 21u);
    for (int i = 0; i <= 20; ++i) EXPECT_EQ(r.seen[i], std::to_string(i));
  }
}

TEST(UiEventQueue, SpentBudgetWithNothingLeftReportsNoMoreAndTheNextPostWakes) {
  FakeClock clock;
  UiEventQueue queue;
  Recorder r(clock, 20ms);
  queue.post(numbered(1));
  EXPECT_FALSE(queue.drain(r.handler(), clock));
  EXPECT_TRUE(queue.post(numbered(2)));
}

TEST(UiEventQueue, EventPostedDuringADrainComesAfterThoseBeforeItWithoutAWakeUp) {
  FakeClock clock;
  UiEventQueue queue;
  queue.post(numbered(1));
  queue.post(numbered(2));
  std::vector<std::string> seen;
  std::vector<bool> woke;
  const bool more = queue.drain(
      [&](AppEvent e) {
        seen.push_back(std::get<BleError>(e).message);
        if (seen.size() == 1) woke.push_back(queue.post(numbered(3)));
      },
      clock);
  EXPECT_FALSE(more);
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(woke, std::vector<bool>{false});
}

// A loop that sleeps until woken, as the platform's does: a lost wake-up
// leaves events stranded and the drainer waiting for good.
TEST(UiEventQueue, ProducersOnManyThreadsNeverStrandAnEvent) {
  constexpr int kProducers = 4;
  constexpr int kEach = 50'000;
  UiEventQueue queue;
  std::mutex mutex;
  std::condition_variable woken;
  int wakes = 0;

  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) {
        if (queue.post(WindowInfo{static_cast<std::uint32_t>(p), static_cast<std::uint32_t>(i)})) {
          std::lock_guard lock(mutex);
          ++wakes;
          woken.notify_one();
        }
      }
    });
  }

  std::vector<std::uint32_t> next(kProducers, 0);
  int delivered = 0, out_of_order = 0;
  const UiEventQueue::Handler handler = [&](AppEvent e) {
    const auto& info = std::get<WindowInfo>(e);
    if (info.screen_height != next[info.screen_width]) ++out_of_order;
    next[info.screen_width] = info.screen_height + 1;
    ++delivered;
  };
  bool stranded = false;
  while (delivered < kProducers * kEach && !stranded) {
    {
      std::unique_lock lock(mutex);
      // Generous: only a lost wake-up takes this long.
      stranded = !woken.wait_for(lock, 30s, [&] { return wakes > 0; });
      if (stranded) break;
      --wakes;
    }
    while (queue.drain(handler, system_clock())) {
    }
  }
  for (auto& t : producers) t.join();

  EXPECT_FALSE(stranded) << delivered << " delivered, " << queue.backlog() << " waiting";
  EXPECT_EQ(delivered, kProducers * kEach);
  EXPECT_EQ(out_of_order, 0);
}

}  // namespace
}  // namespace lumerith
