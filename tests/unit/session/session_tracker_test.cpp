// The links' sessions as the UI thread follows them from the page's events.
#include "session/session_tracker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/event_recorder.h"

namespace lumerith {
namespace {

using std::chrono::milliseconds;

constexpr std::int64_t kT0 = 1798675200000;
const EventInstant kAt{milliseconds(kT0)};

Measurement reading(std::string mode, double value, std::string unit) {
  return {std::move(mode), value, "", std::move(unit), false, 0};
}

TEST(SessionTracker, EachLinkHasItsSessionFromItsFirstReadingToItsEnd) {
  auto [store, commands] = make_queue<SessionCommand>();
  auto recorder = std::make_shared<testing::EventRecorder>();
  SessionTracker tracker(store, EventProxy(recorder));
  const BleDeviceInfo sim{"Sim", "AA", 1, std::nullopt, true};
  Measurement open{"resistance", std::nullopt, "OPEN", "Ohm", true, 0};
  const AppEvent events[] = {
      BleConnected{sim},
      BleFrame{"R: OPEN", "", {open}, kAt},
      UartConnected{UartConfig{"/dev/ttyUSB0", 115200, 8, "none", "1", "none", true, true, true}},
      UartRx{"hello", "", 5, "", {}, kAt},  // no reading: no session yet
      UartRx{"V: 3.30 V, I: 4.80 mA",
             "",
             20,
             "",
             {reading("voltage", 3.3, "V"), reading("current", 4.8, "mA")},
             kAt + milliseconds(5)},
      BleDisconnected{},
      BleConnected{{"KX", "BB", 2, std::nullopt, false}},
      BleFrame{"V: 1.00 V", "", {reading("voltage", 1, "V")}},  // no time: now
  };
  for (const AppEvent& e : events) tracker.take(e, kAt + milliseconds(9));
  bool closed = false;
  tracker.end_all(kAt + milliseconds(10), [&] { closed = true; });

  std::vector<SessionCommand> got;
  while (auto c = commands.try_receive()) got.push_back(std::move(c).value());
  const std::vector<SessionCommand> want = {
      session_cmd::Begin{1, "simulator", "Sim", kT0},
      session_cmd::Readings{1, {{kT0, "resistance", std::nullopt, "Ohm", true}}},
      session_cmd::Begin{2, "uart", "/dev/ttyUSB0", kT0 + 5},
      session_cmd::Readings{
          2, {{kT0 + 5, "voltage", 3.3, "V", false}, {kT0 + 5, "current", 4.8, "mA", false}}},
      session_cmd::End{1, kT0 + 9},
      session_cmd::Begin{3, "ble", "KX", kT0 + 9},
      session_cmd::Readings{3, {{kT0 + 9, "voltage", 1.0, "V", false}}},
      session_cmd::Close{kT0 + 10, {}},
  };
  EXPECT_EQ(got, want);
  EXPECT_FALSE(closed);  // the store reports it, once it has written everything out
  EXPECT_EQ(recorder->size(), 0u);
}

// A store that does not keep up loses readings, never the UI thread's time:
// said once until its queue has room again.
TEST(SessionTracker, AFullQueueLeavesReadingsOutAndSaysSoOnce) {
  QueueBound<SessionCommand> bound;
  bound.items = 2;
  auto [store, commands] = make_queue<SessionCommand>(bound);
  auto recorder = std::make_shared<testing::EventRecorder>();
  SessionTracker tracker(store, EventProxy(recorder));
  for (int i = 0; i < 10; ++i) {
    tracker.take(UartRx{"V: 1.00 V", "", 9, "", {reading("voltage", 1, "V")}, kAt}, kAt);
  }
  EXPECT_EQ(recorder->only<HistoryError>().size(), 1u);
  std::vector<SessionCommand> got;
  while (auto c = commands.try_receive()) got.push_back(std::move(c).value());
  EXPECT_EQ(got.size(), 2u);
  tracker.take(UartRx{"V: 1.00 V", "", 9, "", {reading("voltage", 1, "V")}, kAt}, kAt);
  tracker.take(UartRx{"V: 1.00 V", "", 9, "", {reading("voltage", 1, "V")}, kAt}, kAt);
  tracker.take(UartRx{"V: 1.00 V", "", 9, "", {reading("voltage", 1, "V")}, kAt}, kAt);
  EXPECT_EQ(recorder->only<HistoryError>().size(), 2u);
}

}  // namespace
}  // namespace lumerith
