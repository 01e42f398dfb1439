// The readings the UI thread hands the publisher, from the page's events.
#include "publish/publish_feed.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "support/event_recorder.h"

namespace lumerith {
namespace {

using testing::only;

// The same milliseconds are expected back in t_ms below.
const EventInstant kAt{std::chrono::milliseconds(1798794672131)};

Measurement volts(double v) { return {"voltage", v, "", "V", false, 0}; }

// Empties the queue without waiting and joins the readings of all its commands. With `lost` given,
// the commands' lost counts are added to it.
std::vector<PublishedReading> taken(Receiver<PublishCommand>& queue,
                                    std::uint64_t* lost = nullptr) {
  std::vector<PublishedReading> out;
  while (auto c = queue.try_receive()) {
    // std::get throws on any other command, so this also checks that the feed queues readings
    // only.
    auto& r = std::get<publish_cmd::Readings>(c.value());
    if (lost) *lost += r.lost;
    out.insert(out.end(), r.readings.begin(), r.readings.end());
  }
  return out;
}

TEST(PublishFeed, ReadingsBetweenStartedAndStoppedNumberedPerLinkFromTheStart) {
  auto [publisher, queue] = make_queue<PublishCommand>();
  auto recorder = std::make_shared<testing::EventRecorder>();
  PublishFeed feed(publisher, EventProxy(recorder));
  const BleDeviceInfo sim{"Sim", "AA", 1, std::nullopt, true};
  Measurement open{"resistance", std::nullopt, "OPEN", "Ohm", true, 0};
  const AppEvent events[] = {
      UartRx{"V: 1.00 V", "", 9, "", {volts(1)}, kAt},  // before: counted, not sent
      PublishingStarted{"mqtt://localhost", "lab"},
      BleConnected{sim},
      BleFrame{"R: OPEN", "", {open}, kAt},
      UartRx{"V: 2.00 V\nV: 3.00 V", "", 19, "", {volts(2), volts(3)}, {}},
      UartRx{"hello", "", 5, "", {}, kAt},
      PublishingStopped{3, 0},
      UartRx{"V: 4.00 V", "", 9, "", {volts(4)}, kAt},
  };
  // One second after kAt. The UART event with no time of its own gets this instant, hence
  // 1798794673131 for it against 1798794672131 for the BLE frame.
  const EventInstant now = kAt + std::chrono::seconds(1);
  for (const AppEvent& e : events) feed.take(e, now);
  const auto sent = taken(queue);
  ASSERT_EQ(sent.size(), 3u);
  // The reading before the start used up no number, so this one is 1. The count runs on across
  // links: 1 for the simulator, then 2 and 3 for the two UART readings.
  EXPECT_EQ(sent[0], (PublishedReading{"", 1798794672131, 1, "simulator", "resistance",
                                       std::nullopt, "Ohm", true, "R: OPEN"}));
  EXPECT_EQ(sent[1], (PublishedReading{"", 1798794673131, 2, "uart", "voltage", 2.0, "V", false,
                                       "V: 2.00 V\nV: 3.00 V"}));
  EXPECT_EQ(sent[2].seq, 3u);
  EXPECT_TRUE(recorder->events().empty());
}

TEST(PublishFeed, AFullQueueLeavesReadingsOutCountsThemAndSaysSoOnce) {
  QueueBound<PublishCommand> bound;
  bound.items = 1;
  auto [publisher, queue] = make_queue<PublishCommand>(bound);
  auto recorder = std::make_shared<testing::EventRecorder>();
  PublishFeed feed(publisher, EventProxy(recorder));
  feed.take(PublishingStarted{"mqtt://localhost", "lab"}, kAt);
  // The first reading fills the queue's single place; 2, 3 and 4 find it full.
  for (int i = 0; i < 4; ++i) feed.take(UartRx{"V", "", 1, "", {volts(i)}, kAt}, kAt);
  EXPECT_EQ(taken(queue).size(), 1u);
  // There is room again, so reading 5 goes and carries the count of the three left out before it.
  feed.take(UartRx{"V", "", 1, "", {volts(9)}, kAt}, kAt);
  std::uint64_t lost = 0;
  const auto sent = taken(queue, &lost);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].seq, 5u) << "the gap shows";
  EXPECT_EQ(lost, 3u);
  const auto errors = only<PublishingError>(recorder->events());
  // Three readings were lost, but one full spell gives one error.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message, kPublishingDropped);
}

}  // namespace
}  // namespace lumerith
