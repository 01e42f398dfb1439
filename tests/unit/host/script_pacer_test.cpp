#include "host/script_pacer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "spine/event_json.h"
#include "support/fake_clock.h"

namespace lumerith {
namespace {

using namespace std::chrono_literals;

AppEvent event(int n) { return BleError{std::to_string(n)}; }

// Keeps what would be evaluated (a batch as the script that carries it) and
// the flushes asked for; the test plays the loop by calling flush_due when it
// chooses.
class FakeOutlet final : public ScriptOutlet {
 public:
  void evaluate(std::string_view script) override { evaluated.emplace_back(script); }
  void schedule_flush(std::chrono::milliseconds delay) override { delays.push_back(delay); }
  std::vector<std::string> evaluated;
  std::vector<std::chrono::milliseconds> delays;
};

struct Fixture {
  testing::FakeClock clock;
  FakeOutlet outlet;
  ScriptPacer pacer{outlet, clock};
};

TEST(ScriptPacer, ALoneEventLeavesAsABatchOfOneOnThisTurn) {
  Fixture f;
  f.pacer.submit(event(1));
  EXPECT_TRUE(f.outlet.evaluated.empty());  // not from inside submit
  EXPECT_EQ(f.outlet.delays, std::vector<std::chrono::milliseconds>{0ms});
  f.pacer.flush_due();
  EXPECT_EQ(f.outlet.evaluated, std::vector<std::string>{
                                    batch_delivery_script("[" + write_event_json(event(1)) + "]")});
}

TEST(ScriptPacer, EventsBeforeTheFlushJoinIntoOneEvaluationWithOneFlushAsked) {
  Fixture f;
  for (int i = 1; i <= 3; ++i) f.pacer.submit(event(i));
  EXPECT_EQ(f.outlet.delays.size(), 1u);
  f.pacer.flush_due();
  ASSERT_EQ(f.outlet.evaluated.size(), 1u);
  EXPECT_EQ(
      f.outlet.evaluated[0].rfind(
          R"(for (const e of JSON.parse('[{"event":"ble_error","payload":"1"},{"event":"ble_error","payload":"2"},{"event":"ble_error","payload":"3"}]')))",
          0),
      0u)
      << f.outlet.evaluated[0];
}

// While a stream runs, evaluations leave half a frame apart: the flush waits
// for what is left of the interval, never less.
TEST(ScriptPacer, WithinTheIntervalOfTheLastEvaluationTheFlushWaitsForTheRestOfIt) {
  struct Case {
    std::chrono::microseconds since_last;
    std::chrono::milliseconds delay;
  } cases[] = {{0us, 8ms}, {5000us, 3ms}, {7001us, 1ms}, {8000us, 0ms}, {50ms, 0ms}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.since_last.count()) + " us");
    Fixture f;
    f.pacer.submit(event(1));
    f.pacer.flush_due();
    f.clock.advance(c.since_last);
    f.pacer.submit(event(2));
    EXPECT_EQ(f.outlet.delays.back(), c.delay);
  }
}

TEST(ScriptPacer, AFullBatchLeavesAtOnceAndTheLaterFlushFindsNothing) {
  Fixture f;
  const AppEvent big = BleError{std::string(1024, ' ')};
  std::size_t submitted = 0;
  while (f.outlet.evaluated.empty()) {
    f.pacer.submit(big);
    ++submitted;
    ASSERT_LT(submitted * 1024, 2 * ScriptBatcher::kMaxBytes);
  }
  EXPECT_EQ(f.outlet.delays.size(), 1u);
  f.pacer.flush_due();
  EXPECT_EQ(f.outlet.evaluated.size(), 1u);
}

// Mid-stream, the answer the History view waits for does not wait for the
// interval: it leaves at once, after the events joined before it.
TEST(ScriptPacer, AHistoryAnswerLeavesAtOnceWithWhatWasJoinedBeforeIt) {
  const AppEvent answers[] = {History{7, "voltage", "V", 1, 2, 0, {}, {}},
                              HistoryError{"No session 7"}};
  for (const AppEvent& answer : answers) {
    SCOPED_TRACE(event_name(answer));
    Fixture f;
    f.pacer.submit(event(1));
    f.pacer.flush_due();
    f.pacer.submit(event(2));
    EXPECT_EQ(f.outlet.delays.back(), 8ms);
    f.pacer.submit(answer);
    ASSERT_EQ(f.outlet.evaluated.size(), 2u);
    const std::string& sent = f.outlet.evaluated[1];
    const auto second = sent.find(R"({"event":"ble_error","payload":"2"})");
    ASSERT_NE(second, std::string::npos) << sent;
    EXPECT_NE(sent.find(std::string(R"({"event":")") + event_name(answer), second),
              std::string::npos)
        << sent;
    f.pacer.flush_due();
    EXPECT_EQ(f.outlet.evaluated.size(), 2u);
  }
}

}  // namespace
}  // namespace lumerith
