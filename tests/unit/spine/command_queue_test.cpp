#include "spine/command_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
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

// A receiver's own callbacks send through a notifier, which delivers like a
// sender and wakes the receiver, but keeps neither the queue open nor the
// queue alive.
TEST(CommandQueue, NotifierDeliversWithoutKeepingTheQueueOpen) {
  auto [tx, rx] = make_queue<int>();
  int hooked = 0;
  rx.set_arrival_hook([&] { ++hooked; });
  const Notifier<int> notices = rx.notifier();
  std::thread callback([&] { EXPECT_TRUE(notices.send(5)); });
  EXPECT_EQ(rx.receive().value(), 5);
  callback.join();
  EXPECT_EQ(hooked, 1);
  tx = Sender<int>();
  EXPECT_TRUE(notices.send(6));
  EXPECT_EQ(rx.receive().value(), 6);
  EXPECT_EQ(rx.receive().error(), RecvError::Closed);
  { auto gone = std::move(rx); }
  EXPECT_FALSE(notices.send(7));
  EXPECT_FALSE(Notifier<int>().send(8));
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

// A bound of three values: offers beyond it are dropped, the first drop of a
// run says so and the rest do not, until the receiver has emptied the queue.
TEST(BoundedQueue, OffersBeyondTheBoundAreDroppedAndToldOfOncePerRun) {
  auto [tx, rx] = make_queue<int>(QueueBound<int>{.items = 3});
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(tx.offer(i), Offered::Queued);
  EXPECT_EQ(tx.offer(4), Offered::Dropped);
  EXPECT_EQ(tx.offer(5), Offered::DroppedAgain);
  EXPECT_EQ(rx.receive().value(), 1);  // room for one, the run goes on
  EXPECT_EQ(tx.offer(6), Offered::Queued);
  EXPECT_EQ(tx.offer(7), Offered::DroppedAgain);
  // A send is never held to the bound: the ending's commands get through.
  EXPECT_TRUE(tx.send(99));
  std::vector<int> taken;
  ASSERT_TRUE(rx.try_receive_all(taken));
  EXPECT_EQ(taken, (std::vector<int>{2, 3, 6, 99}));
  // Emptied, the queue takes a whole bound again and the next drop is told of.
  for (int i = 10; i < 13; ++i) EXPECT_EQ(tx.offer(i), Offered::Queued);
  EXPECT_EQ(tx.offer(13), Offered::Dropped);
  { auto gone = std::move(rx); }
  EXPECT_EQ(tx.offer(14), Offered::Closed);
}

TEST(BoundedQueue, EachWayOfTakingFreesRoomAndEmptyingReArmsTheDropNotice) {
  const struct {
    const char* what;
    std::function<void(Receiver<int>&)> take_all;
  } cases[] = {
      {"receive",
       [](Receiver<int>& rx) {
         while (rx.try_receive().ok()) {
         }
       }},
      {"receive_for",
       [](Receiver<int>& rx) {
         while (rx.receive_for(0ms).ok()) {
         }
       }},
      {"receive_all",
       [](Receiver<int>& rx) {
         std::vector<int> v;
         (void)rx.receive_all(v);
       }},
      {"try_receive_all into a filled vector",
       [](Receiver<int>& rx) {
         std::vector<int> v{0};
         (void)rx.try_receive_all(v);
       }},
      {"discard_front_while",
       [](Receiver<int>& rx) { (void)rx.discard_front_while([](int) { return true; }); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto [tx, rx] = make_queue<int>(QueueBound<int>{.items = 2});
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(tx.offer(1), Offered::Queued);
      EXPECT_EQ(tx.offer(2), Offered::Queued);
      EXPECT_EQ(tx.offer(3), Offered::Dropped);
      c.take_all(rx);
      EXPECT_TRUE(rx.empty());
    }
  }
}

std::size_t text_bytes(const std::string& text) { return text.size(); }

TEST(BoundedQueue, BytesAreBoundedAsWeighedAndAnEmptyQueueTakesAnyOneValue) {
  auto [tx, rx] =
      make_queue<std::string>(QueueBound<std::string>{.bytes = 10, .weigh = &text_bytes});
  EXPECT_EQ(tx.offer(std::string(25, 'a')), Offered::Queued);  // alone, however large
  EXPECT_EQ(tx.offer("b"), Offered::Dropped);
  EXPECT_EQ(rx.receive().value().size(), 25u);
  EXPECT_EQ(tx.offer(std::string(6, 'c')), Offered::Queued);
  EXPECT_EQ(tx.offer(std::string(4, 'd')), Offered::Queued);  // exactly the bound
  EXPECT_EQ(tx.offer("e"), Offered::Dropped);
  EXPECT_EQ(rx.receive().value(), "cccccc");  // its bytes are free again
  EXPECT_EQ(tx.offer(std::string(6, 'f')), Offered::Queued);
  EXPECT_EQ(tx.offer("g"), Offered::DroppedAgain);
  std::vector<std::string> taken;
  ASSERT_TRUE(rx.try_receive_all(taken));
  EXPECT_EQ(taken, (std::vector<std::string>{"dddd", "ffffff"}));
}

TEST(BoundedQueue, DiscardFrontWhileStopsAtTheFirstValueThatDoesNotMatch) {
  auto [tx, rx] = make_queue<int>();
  for (int v : {2, 4, 5, 6}) tx.send(v);
  EXPECT_EQ(rx.discard_front_while([](int v) { return v % 2 == 0; }), 2u);
  EXPECT_EQ(rx.discard_front_while([](int v) { return v % 2 == 0; }), 0u);
  EXPECT_EQ(rx.receive().value(), 5);
  EXPECT_EQ(rx.receive().value(), 6);
  EXPECT_EQ(rx.discard_front_while([](int) { return true; }), 0u);
}

// Run under ThreadSanitizer too: senders offering while the receiver takes
// lose nothing they were told was queued and keep each sender's order.
TEST(BoundedQueue, ConcurrentOffersKeepOrderAndAccountForEveryValue) {
  constexpr int kSenders = 4;
  constexpr int kPerSender = 5000;
  auto [tx, rx] = make_queue<int>(QueueBound<int>{.items = 8});
  std::atomic<int> queued{0};
  std::atomic<int> dropped{0};
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s, sender = tx] {
      for (int i = 0; i < kPerSender; ++i) {
        const Offered outcome = sender.offer(s * kPerSender + i);
        (outcome == Offered::Queued ? queued : dropped).fetch_add(1);
      }
    });
  }
  tx = Sender<int>();
  std::vector<int> last(kSenders, -1);
  int received = 0;
  while (auto value = rx.receive()) {
    const int sender = value.value() / kPerSender;
    EXPECT_GT(value.value(), last[sender]);
    last[sender] = value.value();
    ++received;
  }
  for (auto& t : senders) t.join();
  EXPECT_EQ(received, queued.load());
  EXPECT_EQ(queued.load() + dropped.load(), kSenders * kPerSender);
}

}  // namespace
}  // namespace lumerith
