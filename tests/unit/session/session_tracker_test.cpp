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

// Milliseconds since the epoch. The times the tests expect are written as offsets from this value,
// so a wrong one shows up as a small difference.
constexpr std::int64_t kT0 = 1798675200000;
// The same moment in the type the events carry. The commands to the store hold plain integers,
// hence the two constants.
const EventInstant kAt{milliseconds(kT0)};

// Builds a reading that has a value and is not open. An open one is spelled out in the test
// instead, with std::nullopt for the value and true for the flag.
Measurement reading(std::string mode, double value, std::string unit) {
  return {std::move(mode), value, "", std::move(unit), false, 0};
}

// Feeds both links' events to one tracker and compares the complete list of commands it queues, so
// a command too many, one missing or one out of order fails the test. Connecting alone queues
// nothing: the Begin comes with a link's first reading, and numbers run across both links (1
// simulator, 2 uart, 3 ble).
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
  // Every event is handed over as if it were kT0 + 9, while the frames carry kT0, kT0 + 5 or no
  // time. The expected times thus tell the two clocks apart: a reading's own time wins, and the
  // disconnect and the frame without a time fall back to +9.
  for (const AppEvent& e : events) tracker.take(e, kAt + milliseconds(9));
  bool closed = false;
  tracker.end_all(kAt + milliseconds(10), [&] { closed = true; });

  std::vector<SessionCommand> got;
  while (auto c = commands.try_receive()) got.push_back(std::move(c).value());
  // The "hello" line leaves no trace, so session 2 begins at kT0 + 5, with its first readings, and
  // not at kT0. Both readings of that line travel in one command. Sessions 2 and 3 are still live
  // at the end and get no End of their own: the Close stands for it.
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
  // The expected Close has an empty callback and the queued one a real callback, so this holds
  // only while comparing commands leaves the callback out.
  EXPECT_EQ(got, want);
  EXPECT_FALSE(closed);  // the store reports it, once it has written everything out
  // In the normal course the tracker itself reports nothing to the UI.
  EXPECT_EQ(recorder->size(), 0u);
}

// A store that does not keep up loses readings, never the UI thread's time:
// said once until its queue has room again.
TEST(SessionTracker, AFullQueueLeavesReadingsOutAndSaysSoOnce) {
  QueueBound<SessionCommand> bound;
  // Room for two commands: the first take fills it with the Begin and its Readings, and the other
  // nine find it full.
  bound.items = 2;
  auto [store, commands] = make_queue<SessionCommand>(bound);
  auto recorder = std::make_shared<testing::EventRecorder>();
  SessionTracker tracker(store, EventProxy(recorder));
  for (int i = 0; i < 10; ++i) {
    tracker.take(UartRx{"V: 1.00 V", "", 9, "", {reading("voltage", 1, "V")}, kAt}, kAt);
  }
  // Nine takes lost their readings, yet there is one error: the tracker has to remember that it
  // has already spoken.
  EXPECT_EQ(recorder->only<HistoryError>().size(), 1u);
  std::vector<SessionCommand> got;
  while (auto c = commands.try_receive()) got.push_back(std::move(c).value());
  EXPECT_EQ(got.size(), 2u);
  // The queue was emptied above and the session has already begun, so each take now needs one
  // place. The first two fit, which also ends the silence, and the third fails and brings the
  // second error.
  tracker.take(UartRx{"V: 1.00 V", "", 9, "", {reading("voltage", 1, "V")}, kAt}, kAt);
  tracker.take(UartRx{"V: 1.00 V", "", 9, "", {reading("voltage", 1, "V")}, kAt}, kAt);
  tracker.take(UartRx{"V: 1.00 V", "", 9, "", {reading("voltage", 1, "V")}, kAt}, kAt);
  EXPECT_EQ(recorder->only<HistoryError>().size(), 2u);
}

// What the store hears of the sessions' lives: "begin N link device",
// "end N +ms" (from kT0), leaving the readings out.
std::vector<std::string> lives(Receiver<SessionCommand>& commands) {
  // Empties the queue as it goes, so a second call would see only what was sent after the first.
  std::vector<std::string> out;
  while (auto c = commands.try_receive()) {
    if (const auto* begin = std::get_if<session_cmd::Begin>(&c.value())) {
      out.push_back("begin " + std::to_string(begin->live) + " " + begin->link + " " +
                    begin->device);
    } else if (const auto* end = std::get_if<session_cmd::End>(&c.value())) {
      // The end is given relative to kT0: ended_ms of kT0 + 5 becomes "end 1 +5".
      out.push_back("end " + std::to_string(end->live) + " +" +
                    std::to_string(end->ended_ms - kT0));
    } else if (std::holds_alternative<session_cmd::Close>(c.value())) {
      out.emplace_back("close");
    }
  }
  return out;
}

// A link that drops while its worker brings it back keeps its session for
// ten minutes: back in time (by the worker, or by the user's Connect to the
// same device) it goes on after a gap; otherwise it ended when the link went.
TEST(SessionTracker, ALinkBackWithinTenMinutesGoesOnWithItsSession) {
  using std::chrono::minutes;
  using namespace std::chrono_literals;
  const UartConfig usb0{"/dev/ttyUSB0", 115200, 8, "none", "1", "none", true, true, true};
  // Differs from usb0 in the port name alone, as when an adapter comes back under another number.
  UartConfig usb1 = usb0;
  usb1.port_name = "/dev/ttyUSB1";
  const BleDeviceInfo board_a{"KX A", "AA", 1, std::nullopt, false};
  const BleDeviceInfo board_b{"KX B", "BB", 2, std::nullopt, false};
  // The readings carry no time of their own, so they count as taken at the time of the step that
  // delivers them. One event can therefore serve at any step.
  const AppEvent uart_reading = UartRx{"V: 1", "", 4, "", {reading("voltage", 1, "V")}, {}};
  const AppEvent ble_reading = BleFrame{"V: 1", "", {reading("voltage", 1, "V")}, {}};
  // True marks a drop after which the worker keeps trying. The default, used in the cases as
  // UartDisconnected{}, ends the session for good.
  const AppEvent uart_dropped = UartDisconnected{true};
  const AppEvent ble_dropped = BleDisconnected{true};
  struct Step {
    milliseconds at;  // after kT0
    AppEvent event;
  };
  // The window runs from the drop at 5 ms. Back at 9 minutes is inside it; back at 10 minutes + 6
  // ms is 1 ms too late. A connect flagged true comes from the worker and continues the session
  // even under another port name, while an unflagged one does so only for the same device. A
  // session that is not resumed ends at +5, when the link went, and not when the tracker gave up
  // on it.
  const struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<std::string> lives;
  } cases[] = {
      {"the worker opens the port again",
       {{0ms, UartConnected{usb0}},
        {1ms, uart_reading},
        {5ms, uart_dropped},
        {minutes(9), UartConnected{usb0, true}},
        {minutes(9), uart_reading}},
       {"begin 1 uart /dev/ttyUSB0", "close"}},
      {"the worker finds it under a new number",
       {{0ms, UartConnected{usb0}},
        {1ms, uart_reading},
        {5ms, uart_dropped},
        {2s, UartConnected{usb1, true}},
        {2s, uart_reading}},
       {"begin 1 uart /dev/ttyUSB0", "close"}},
      {"the user connects the same board while it is tried",
       {{0ms, BleConnected{board_a}},
        {1ms, ble_reading},
        {5ms, ble_dropped},
        {3s, BleConnected{board_a}},
        {3s, ble_reading}},
       {"begin 1 ble KX A", "close"}},
      {"the user connects another board",
       {{0ms, BleConnected{board_a}},
        {1ms, ble_reading},
        {5ms, ble_dropped},
        {3s, BleConnected{board_b}},
        {3s, ble_reading}},
       {"begin 1 ble KX A", "end 1 +5", "begin 2 ble KX B", "close"}},
      {"the user's Disconnect stops the tries",
       {{0ms, UartConnected{usb0}},
        {1ms, uart_reading},
        {5ms, uart_dropped},
        {2s, UartDisconnected{}},
        {3s, UartConnected{usb0}},
        {3s, uart_reading}},
       {"begin 1 uart /dev/ttyUSB0", "end 1 +5", "begin 2 uart /dev/ttyUSB0", "close"}},
      {"the user's own Disconnect",
       {{0ms, UartConnected{usb0}},
        {1ms, uart_reading},
        {5ms, UartDisconnected{}},
        {3s, UartConnected{usb0}},
        {3s, uart_reading}},
       {"begin 1 uart /dev/ttyUSB0", "end 1 +5", "begin 2 uart /dev/ttyUSB0", "close"}},
      {"back after more than ten minutes",
       {{0ms, UartConnected{usb0}},
        {1ms, uart_reading},
        {5ms, uart_dropped},
        {minutes(10) + 6ms, UartConnected{usb0, true}},
        {minutes(10) + 6ms, uart_reading}},
       {"begin 1 uart /dev/ttyUSB0", "end 1 +5", "begin 2 uart /dev/ttyUSB0", "close"}},
      {"ten minutes pass on the other link",
       {{0ms, UartConnected{usb0}},
        {1ms, uart_reading},
        {5ms, uart_dropped},
        {minutes(11), BleConnected{board_a}}},
       {"begin 1 uart /dev/ttyUSB0", "end 1 +5", "close"}},
      {"the program ends before the link is back",
       {{0ms, UartConnected{usb0}}, {1ms, uart_reading}, {5ms, uart_dropped}},
       {"begin 1 uart /dev/ttyUSB0", "end 1 +5", "close"}},
  };
  for (const auto& c : cases) {
    // A new queue and tracker for each case, so that session numbers start at 1 again and nothing
    // pending carries over.
    auto [store, commands] = make_queue<SessionCommand>();
    SessionTracker tracker(store, EventProxy(std::make_shared<testing::EventRecorder>()));
    for (const auto& step : c.steps) tracker.take(step.event, kAt + step.at);
    // The ending closes the live session; one whose link went ended when it went.
    tracker.end_all(kAt + c.steps.back().at, [] {});
    EXPECT_EQ(lives(commands), c.lives) << c.what;
  }
}

}  // namespace
}  // namespace lumerith
