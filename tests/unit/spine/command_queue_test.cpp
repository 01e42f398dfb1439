#include "spine/command_queue.h"

#include <gtest/gtest.h>

#include <thread>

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

}  // namespace
}  // namespace lumerith
