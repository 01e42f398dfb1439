#include "spine/command_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "support/fake_clock.h"

namespace lumerith {
namespace {

using namespace std::chrono_literals;

TEST(CommandQueue, DeliversInOrderAcrossReceiveKinds) {
  auto [tx, rx] = make_queue<int>();
  EXPECT_EQ(rx.try_receive().error(), RecvError::Empty);
  tx.send(1);
  tx.send(2);
  tx.send(3);
  EXPECT_EQ(rx.receive().value(), 1);
  EXPECT_EQ(rx.try_receive().value(), 2);
  EXPECT_EQ(rx.receive_for(10ms).value(), 3);
}

TEST(CommandQueue, ReceiveAllAppendsEverythingQueuedInOrder) {
  auto [tx, rx] = make_queue<int>();
  std::vector<int> taken;
  EXPECT_FALSE(rx.try_receive_all(taken));
  tx.send(1);
  tx.send(2);
  ASSERT_TRUE(rx.try_receive_all(taken));
  tx.send(3);
  ASSERT_TRUE(rx.try_receive_all(taken));  // behind what was taken before
  EXPECT_EQ(taken, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(rx.try_receive().error(), RecvError::Empty);
  tx.send(4);
  EXPECT_EQ(rx.receive().value(), 4);  // the queue works on after a swap
}

TEST(CommandQueue, TimedReceiveTimesOutOnTheGivenClock) {
  testing::FakeClock clock;
  auto [tx, rx] = make_queue<int>();
  const auto start = clock.now();
  EXPECT_EQ(rx.receive_for(250ms, clock).error(), RecvError::Timeout);
  EXPECT_EQ(clock.now() - start, 250ms);
}

TEST(CommandQueue, ClosedOnceEverySenderIsGoneAndDrained) {
  auto [tx, rx] = make_queue<int>();
  {
    Sender<int> copy = tx;
    copy.send(7);
  }
  tx = Sender<int>();
  EXPECT_EQ(rx.receive().value(), 7);
  EXPECT_EQ(rx.receive().error(), RecvError::Closed);
  EXPECT_EQ(rx.receive_for(1h).error(), RecvError::Closed);  // returns at once
}

TEST(CommandQueue, BlockingReceiveWakesForAnotherThread) {
  auto [tx, rx] = make_queue<int>();
  std::thread producer([sender = tx] { sender.send(42); });
  EXPECT_EQ(rx.receive().value(), 42);
  producer.join();
}

TEST(CommandQueue, SendFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = make_queue<int>();
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send(1));
}

TEST(CommandQueue, ArrivalHookRunsAfterEachSendOnceTheValueCanBeTaken) {
  auto [tx, rx] = make_queue<int>();
  EXPECT_TRUE(rx.empty());
  // The hook takes the value itself: it runs after the value is queued and
  // outside the queue's lock, or this would find nothing or never return.
  std::vector<int> taken;
  rx.set_arrival_hook([&, &rx = rx] { taken.push_back(rx.try_receive().value()); });
  tx.send(1);
  tx.send(2);
  EXPECT_EQ(taken, (std::vector<int>{1, 2}));
  EXPECT_TRUE(rx.empty());

  std::vector<char> calls;
  rx.set_arrival_hook([&] { calls.push_back('b'); });
  tx.send(3);
  rx.set_arrival_hook({});
  tx.send(4);
  EXPECT_EQ(calls, std::vector<char>{'b'});
  EXPECT_FALSE(rx.empty());
  EXPECT_EQ(rx.receive().value(), 3);
  EXPECT_EQ(rx.receive().value(), 4);

  // Nothing is queued for a receiver that is gone, so nothing is announced.
  rx.set_arrival_hook([&] { calls.push_back('c'); });
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send(5));
  EXPECT_EQ(calls, std::vector<char>{'b'});
}

TEST(CommandQueue, ArrivalHookMayBeReplacedWhileSendersRun) {
  auto [tx, rx] = make_queue<int>();
  constexpr int kPerSender = 2000;
  std::atomic<bool> go{false};
  std::vector<std::thread> senders;
  for (int s = 0; s < 4; ++s) {
    senders.emplace_back([&go, sender = tx] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kPerSender; ++i) sender.send(i);
    });
  }
  // A send may still be calling the hook it took when that hook is replaced;
  // were the hook destroyed under it, the sanitizers would see the closure
  // read after it was freed.
  std::vector<std::shared_ptr<std::atomic<int>>> counters;
  int received = 0;
  go = true;
  for (int round = 0; round < 200; ++round) {
    auto counter = std::make_shared<std::atomic<int>>(0);
    counters.push_back(counter);
    if (round % 3 == 2) {
      rx.set_arrival_hook({});
    } else {
      rx.set_arrival_hook([counter] { counter->fetch_add(1); });
    }
    while (rx.try_receive().ok()) ++received;
  }
  for (auto& t : senders) t.join();
  rx.set_arrival_hook({});
  while (rx.try_receive().ok()) ++received;
  EXPECT_EQ(received, 4 * kPerSender);
  int calls = 0;
  for (const auto& c : counters) calls += c->load();
  EXPECT_LE(calls, 4 * kPerSender);
}

}  // namespace
}  // namespace lumerith
