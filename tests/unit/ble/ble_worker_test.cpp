/*
 * Drives run_ble_worker on the test's own thread with a fake link and a fake clock, and checks
 * which events it posts, which link calls it makes and at what fake time the events come. A test
 * fills a WorkerRun's command queue up front, runs it, then reads the recorder and the link's call
 * list. Anything that must happen in mid-run goes through a Reaction, called while the worker is
 * posting an event. A run returns on a handled Shutdown or on a closed queue, so a test supplies
 * one or the other. Times are compared exactly, because the fake clock stands still unless
 * something advances it or waits on it.
 */
#include "ble/ble_worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ble/demo_simulator.h"
#include "protocol/measurement_parser.h"
#include "spine/overloaded.h"
#include "support/event_recorder.h"
#include "support/fake_clock.h"
#include "unit/ble/fake_ble_link.h"

namespace lumerith {
namespace {

using namespace std::chrono_literals;
using testing::FakeBleLink;
using testing::FakeClock;

// One line per event: its name and the part of its payload that matters here.
std::string describe(const AppEvent& event) {
  // The last lambda is generic, so overload resolution takes it for the event types that have no
  // lambda of their own. Those are reduced to their name: a ble_reconnecting line, for instance,
  // shows neither device nor attempt, and a test that cares about them must read the event itself.
  return std::visit(Overloaded{
                        [](const BleConnecting& e) { return "ble_connecting " + e.device_name; },
                        [](const BleConnected& e) { return "ble_connected " + e.device.name; },
                        [](const BleError& e) { return "ble_error " + e.message; },
                        [](const BleTx& e) { return "ble_tx " + e.payload; },
                        [](const BleFrame& e) { return "ble_frame " + e.raw; },
                        [](const auto& e) { return std::string(e.name); },
                    },
                    event);
}

// The decimal number is the address read as one integer: 0xAABBCC112233 is 187723559281203.
// Connecting to this record starts the simulator, so the fake link sees no open or close for it.
const BleDeviceInfo kSim{"Tarvoni KX-R9 (Demo Simulator)", "AA:BB:CC:11:22:33", 187723559281203,
                         -46, true};
const BleDeviceInfo kBoardA{"KX-R9 A", "D8:3A:DD:01:02:0F", 0xD83ADD01020F, -60, false};
// The fourth field is left empty here and filled in the other two, so the tests that loop over the
// devices cover a record with and without it.
const BleDeviceInfo kBoardB{"KX-R9 B", "D8:3A:DD:01:02:10", 0xD83ADD010210, std::nullopt, false};

// What the test does as an event is posted; it may queue further commands in
// reply, since the worker runs on the test's thread.
using Reaction = std::function<void(const AppEvent&, const Sender<BleCommand>&)>;

// Shuts the worker down once it has posted `count` frames.
Reaction shutdown_after_frames(int count) {
  // The count lives in the closure, hence mutable; each call of shutdown_after_frames starts again
  // from zero.
  return [count, seen = 0](const AppEvent& event, const Sender<BleCommand>& commands) mutable {
    // The type is tested first, so other events don't raise the count. Comparing with == sends a
    // single Shutdown even if more frames follow.
    if (std::holds_alternative<BleFrame>(event) && ++seen == count) {
      commands.send(ble_cmd::Shutdown{});
    }
  };
}

// One run of the worker with everything it touches. The clock is declared before the link because
// the link is built from it, and members are initialised in order of declaration. Link settings
// such as unreachable or scan_time must be set before the run, or from within a reaction.
struct WorkerRun {
  FakeClock clock;
  FakeBleLink link{clock};
  // What the worker posts, with the fake time of posting.
  std::shared_ptr<testing::EventRecorder> sink;
  Clock::time_point started;

  // Queues `commands`, then runs the worker until it returns. The test keeps
  // no sender, so a worker that misses its Shutdown still ends on the closed queue.
  void operator()(const std::vector<BleCommand>& commands, Reaction react = nullptr,
                  bool keep_sender = true) {
    // The commands are queued before the worker starts, so it finds them in this order, and
    // whatever a reaction sends lands behind those still waiting.
    auto [sender, receiver] = make_queue<BleCommand>();
    for (const auto& c : commands) sender.send(c);
    // With keep_sender the callback holds a sender, and the sink holds the callback, so the queue
    // stays open for the whole run and a Shutdown has to come from the commands or the reaction.
    // Without it the callback gets an empty Sender, which a reaction must not count on.
    auto on_post = [react = std::move(react),
                    replies = keep_sender ? sender : Sender<BleCommand>()](const AppEvent& event) {
      if (react) react(event, replies);
    };
    // Tests rely on two things about this callback: the event is stamped before it runs, so a
    // reaction that advances the clock doesn't shift that event's time, and the event is not yet
    // counted in the sink while it runs.
    sink = std::make_shared<testing::EventRecorder>(
        testing::RecorderOptions{.clock = &clock, .on_post = std::move(on_post)});
    // Drops the local sender. With keep_sender false this was the last one, and the queue closes
    // once the worker has taken what is in it.
    sender = Sender<BleCommand>();
    started = clock.now();
    run_ble_worker(std::move(receiver), EventProxy(sink), link, clock);
  }

  // Describes the events from index `from` on, so that a test can skip the ones its setup caused.
  std::vector<std::string> described(std::size_t from = 0) const {
    std::vector<std::string> out;
    for (const auto& event : sink->events(from)) out.push_back(describe(event));
    return out;
  }
};

// The state the worker is in when the command under test arrives: nothing connected, a board
// connected, or the simulator running.
enum class State { kIdle, kConnected, kSimulating };

// A table of state and command pairs. Each row brings the worker into its state, sends the one
// command and then a Shutdown. Rows of the simulating state show a frame just where fake time
// passes, as in the scan; elsewhere the Shutdown comes before a step is due.
TEST(BleWorker, PostsTheEventsOfEachCommandInEachState) {
  using namespace ble_cmd;
  const std::string sim_connecting = "ble_connecting " + kSim.name;
  const std::string sim_connected = "ble_connected " + kSim.name;
  const struct Case {
    State state;
    BleCommand command;
    // The events after the setup's own. A SetMode that can't be sent leaves this empty, whether
    // nothing is connected or the write fails, while a SendCommand answers with ble_error in both
    // cases.
    std::vector<std::string> events;
    // The link calls after the setup's open, up to and including the close that the Shutdown
    // causes. Written bytes get 0A 0D appended unless the text already ends in a line ending: "<V"
    // becomes 3C 56 0A 0D, but "hello\r" ends in its own 0D. The text is trimmed for ble_tx alone,
    // so " <R\t" is reported as "<R" and still written with its 20 and 09.
    std::vector<std::string> calls;
    // The rows set these two flags by position: a lone trailing `true` makes board B unreachable,
    // and `false, true` makes the writes fail.
    bool board_b_unreachable = false;
    bool writes_fail = false;
  } cases[] = {
      {State::kIdle, StartScan{true}, {"ble_scan_started", "ble_scan_finished"}, {"scan filtered"}},
      {State::kIdle, StartScan{false}, {"ble_scan_started", "ble_scan_finished"}, {"scan all"}},
      {State::kIdle, StopScan{}, {"ble_scan_finished"}, {}},
      {State::kIdle,
       Connect{kBoardB},
       {"ble_connecting KX-R9 B", "ble_connected KX-R9 B"},
       {"open KX-R9 B", "close KX-R9 B"}},
      {State::kIdle,
       Connect{kBoardB},
       {"ble_connecting KX-R9 B", "ble_error BLE connect failed: device unreachable",
        "ble_disconnected"},
       {"open KX-R9 B"},
       true},
      {State::kIdle, Disconnect{}, {"ble_disconnected"}, {}},
      {State::kIdle, SendCommand{"<V"}, {"ble_error BLE is not connected."}, {}},
      {State::kIdle, SetMode{"voltage"}, {}, {}},
      {State::kIdle, Shutdown{}, {}, {}},

      {State::kConnected,
       StartScan{true},
       {"ble_scan_started", "ble_scan_finished"},
       {"scan filtered", "close KX-R9 A"}},
      {State::kConnected, StopScan{}, {"ble_scan_finished"}, {"close KX-R9 A"}},
      {State::kConnected,
       Connect{kBoardB},
       {"ble_connecting KX-R9 B", "ble_connected KX-R9 B"},
       {"close KX-R9 A", "open KX-R9 B", "close KX-R9 B"}},
      {State::kConnected,
       Connect{kBoardB},
       {"ble_connecting KX-R9 B", "ble_error BLE connect failed: device unreachable",
        "ble_disconnected"},
       {"close KX-R9 A", "open KX-R9 B"},
       true},
      {State::kConnected, Connect{kSim}, {sim_connecting, sim_connected}, {"close KX-R9 A"}},
      {State::kConnected, Disconnect{}, {"ble_disconnected"}, {"close KX-R9 A"}},
      {State::kConnected,
       SendCommand{"<V"},
       {"ble_tx <V"},
       {"write KX-R9 A: 3C 56 0A 0D", "close KX-R9 A"}},
      {State::kConnected,
       SendCommand{"hello\r"},
       {"ble_tx hello"},
       {"write KX-R9 A: 68 65 6C 6C 6F 0D", "close KX-R9 A"}},
      {State::kConnected,
       SendCommand{"x\n"},
       {"ble_tx x"},
       {"write KX-R9 A: 78 0A", "close KX-R9 A"}},
      {State::kConnected, SendCommand{""}, {"ble_tx "}, {"write KX-R9 A: 0A 0D", "close KX-R9 A"}},
      {State::kConnected,
       SendCommand{" <R\t"},
       {"ble_tx <R"},
       {"write KX-R9 A: 20 3C 52 09 0A 0D", "close KX-R9 A"}},
      {State::kConnected,
       SendCommand{"<V"},
       {"ble_error write refused"},
       {"write KX-R9 A: 3C 56 0A 0D", "close KX-R9 A"},
       false,
       true},
      {State::kConnected,
       SetMode{"voltage"},
       {"ble_tx <V"},
       {"write KX-R9 A: 3C 56 0A 0D", "close KX-R9 A"}},
      {State::kConnected,
       SetMode{"current"},
       {"ble_tx <I"},
       {"write KX-R9 A: 3C 49 0A 0D", "close KX-R9 A"}},
      {State::kConnected,
       SetMode{"capacitance"},
       {"ble_tx <C"},
       {"write KX-R9 A: 3C 43 0A 0D", "close KX-R9 A"}},
      {State::kConnected,
       SetMode{"Voltage"},
       {"ble_tx <R"},
       {"write KX-R9 A: 3C 52 0A 0D", "close KX-R9 A"}},
      {State::kConnected,
       SetMode{"ohms"},
       {"ble_tx <R"},
       {"write KX-R9 A: 3C 52 0A 0D", "close KX-R9 A"}},
      {State::kConnected,
       SetMode{"voltage"},
       {},
       {"write KX-R9 A: 3C 56 0A 0D", "close KX-R9 A"},
       false,
       true},
      {State::kConnected, Shutdown{}, {}, {"close KX-R9 A"}},

      // The fake scan takes five seconds, so a step is overdue when it ends.
      {State::kSimulating,
       StartScan{true},
       {"ble_scan_started", "ble_scan_finished", "ble_frame R: 3093.88 Ohm"},
       {"scan filtered"}},
      {State::kSimulating, StopScan{}, {"ble_scan_finished"}, {}},
      {State::kSimulating,
       Connect{kBoardB},
       {"ble_connecting KX-R9 B", "ble_connected KX-R9 B"},
       {"open KX-R9 B", "close KX-R9 B"}},
      {State::kSimulating, Connect{kSim}, {sim_connecting, sim_connected}, {}},
      {State::kSimulating, Disconnect{}, {"ble_disconnected"}, {}},
      {State::kSimulating, SendCommand{"<C"}, {"ble_tx <C"}, {}},
      {State::kSimulating, SetMode{"voltage"}, {"ble_tx <V"}, {}},
      {State::kSimulating, Shutdown{}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "state " << static_cast<int>(c.state) << ", command " << c.command.index()
                 << ", first event " << (c.events.empty() ? "none" : c.events.front()));
    std::vector<BleCommand> commands;
    if (c.state == State::kConnected) commands.push_back(Connect{kBoardA});
    if (c.state == State::kSimulating) commands.push_back(Connect{kSim});
    // A setup Connect posts two events, connecting and connected, so this is 2 for the connected
    // and simulating states and 0 for idle. It has to be worked out before the command under test
    // is added.
    const std::size_t setup_events = commands.size() * 2;
    // Just the board's setup reaches the link, with its one "open"; the simulator makes no link
    // call.
    const std::size_t setup_calls = c.state == State::kConnected ? 1 : 0;
    commands.push_back(c.command);
    commands.push_back(Shutdown{});

    WorkerRun run;
    if (c.board_b_unreachable) run.link.unreachable.insert(kBoardB.name);
    run.link.writes_fail = c.writes_fail;
    run(commands);

    ASSERT_GE(run.sink->size(), setup_events);
    EXPECT_EQ(run.described(setup_events), c.events);
    // Stops here if the setup's call is absent, since begin() + setup_calls would otherwise go
    // past the end.
    ASSERT_GE(run.link.calls.size(), setup_calls);
    EXPECT_EQ(std::vector<std::string>(run.link.calls.begin() + setup_calls, run.link.calls.end()),
              c.calls);
  }
}

// Compares whole device records, which the table can't do because describe() keeps no more than
// the name. Two events are expected, as the Shutdown posts none.
TEST(BleWorker, ConnectedCarriesTheDeviceRecordUnchanged) {
  for (const BleDeviceInfo& device : {kSim, kBoardA, kBoardB}) {
    WorkerRun run;
    run({ble_cmd::Connect{device}, ble_cmd::Shutdown{}});
    ASSERT_EQ(run.sink->size(), 2u);
    EXPECT_EQ(std::get<BleConnected>(run.sink->events()[1]).device, device);
  }
}

// Checks the simulator's timetable and the parsed content of its frames. No Shutdown is queued up
// front: the fifth frame triggers it, which gives 2 connection events and 5 frames, 7 in all.
TEST(BleWorker, SimulatorConnectsAfter350msAndStreamsAReadingEachSecond) {
  WorkerRun run;
  run({ble_cmd::Connect{kSim}}, shutdown_after_frames(5));

  const auto posted = run.sink->posted();
  ASSERT_EQ(posted.size(), 7u);
  EXPECT_EQ(run.described(),
            (std::vector<std::string>{"ble_connecting " + kSim.name, "ble_connected " + kSim.name,
                                      "ble_frame R: 3093.88 Ohm", "ble_frame R: 3322.38 Ohm",
                                      "ble_frame R: 3474.35 Ohm", "ble_frame R: 3621.56 Ohm",
                                      "ble_frame R: OPEN"}));
  EXPECT_EQ(posted[0].at, run.started);
  EXPECT_EQ(posted[1].at, run.started + 350ms);
  // Four 250 ms receive time-outs reach the 950 ms step interval.
  for (std::size_t i = 2; i < posted.size(); ++i) {
    // The time-outs end 250, 500, 750 and 1000 ms after the last step, and 1000 is the first to
    // reach 950. So frame 1 (i = 2) comes 1000 ms after ble_connected, which is 1350 ms after the
    // start, and frame 5 (i = 6) comes at 5000 ms after ble_connected.
    EXPECT_EQ(posted[i].at, posted[1].at + (i - 1) * 1000ms) << "frame " << i - 1;
  }

  const auto& first = std::get<BleFrame>(posted[2].event);
  ASSERT_EQ(first.parsed.size(), 1u);
  EXPECT_EQ(first.parsed[0].mode, "resistance");
  EXPECT_EQ(first.parsed[0].value, 3093.88);
  // The value is scaled to a full range of 5000 Ohm, here 0.618776. EXPECT_EQ compares the doubles
  // exactly, so the expectation repeats the division instead of giving a rounded figure.
  EXPECT_EQ(first.parsed[0].normalized, 3093.88 / 5000.0);
  EXPECT_EQ(first.timestamp.size(), 12u);
  // An open circuit still yields one parsed measurement, marked by is_open, and not an empty list.
  const auto& open = std::get<BleFrame>(posted[6].event);
  ASSERT_EQ(open.parsed.size(), 1u);
  EXPECT_TRUE(open.parsed[0].is_open);
  EXPECT_EQ(open.parsed[0].raw_value_str, "OPEN");
}

// The simulator's mode can come from SetMode, before or after the Connect, or from a sent text
// that contains a mode command anywhere in it. Matching is case-sensitive: "<v" changes nothing,
// and a SetMode with an unknown name gives resistance. When a text holds "<I<V", voltage is the
// result.
TEST(BleWorker, FirstReadingFollowsTheModeSetOrSent) {
  using namespace ble_cmd;
  const struct {
    std::vector<BleCommand> commands;
    std::vector<std::string> after_connected;
  } cases[] = {
      {{SetMode{"voltage"}, Connect{kSim}}, {"ble_frame V: 6.39 V"}},
      {{SetMode{"current"}, Connect{kSim}}, {"ble_frame I: 5.88 mA"}},
      {{SetMode{"capacitance"}, Connect{kSim}}, {"ble_frame C: 67.43 nF"}},
      {{SetMode{"Voltage"}, Connect{kSim}}, {"ble_frame R: 3093.88 Ohm"}},
      {{SetMode{"ohms"}, Connect{kSim}}, {"ble_frame R: 3093.88 Ohm"}},
      {{Connect{kSim}, SetMode{"current"}}, {"ble_tx <I", "ble_frame I: 5.88 mA"}},
      {{Connect{kSim}, SendCommand{"<C"}}, {"ble_tx <C", "ble_frame C: 67.43 nF"}},
      {{Connect{kSim}, SendCommand{"read <V now\r\n"}},
       {"ble_tx read <V now", "ble_frame V: 6.39 V"}},
      {{Connect{kSim}, SendCommand{"<I<V"}}, {"ble_tx <I<V", "ble_frame V: 6.39 V"}},
      {{Connect{kSim}, SendCommand{"<v"}}, {"ble_tx <v", "ble_frame R: 3093.88 Ohm"}},
  };
  for (const auto& c : cases) {
    WorkerRun run;
    run(c.commands, shutdown_after_frames(1));
    const auto events = run.described();
    SCOPED_TRACE(::testing::Message() << "last event " << (events.empty() ? "" : events.back()));
    ASSERT_GE(events.size(), 2u);
    // Skips ble_connecting and ble_connected. That works for the rows that set the mode first too,
    // because a SetMode while idle posts nothing.
    EXPECT_EQ(std::vector<std::string>(events.begin() + 2, events.end()), c.after_connected);
  }
}

// The simulator's sequence of readings must survive a Disconnect and a new Connect. If it started
// over, the frame after the reconnect would be the first reading again and not the eighth.
TEST(BleWorker, ReconnectedSimulatorContinuesThePhase) {
  auto react = [frames = 0](const AppEvent& event, const Sender<BleCommand>& commands) mutable {
    if (!std::holds_alternative<BleFrame>(event)) return;
    ++frames;
    // Both commands are sent while the seventh frame is being posted, so they are handled before
    // another step falls due.
    if (frames == 7) {
      commands.send(ble_cmd::Disconnect{});
      commands.send(ble_cmd::Connect{kSim});
    }
    if (frames == 8) commands.send(ble_cmd::Shutdown{});
  };
  WorkerRun run;
  run({ble_cmd::Connect{kSim}}, react);

  // Works out the expected text with a separate simulator ticked eight times. Passing the same
  // time point to each tick is enough, as the reading moves on with the ticks and not with the
  // clock.
  DemoSimulator fresh(Clock::time_point{});
  fresh.link_up(Clock::time_point{});
  std::string eighth;
  for (int i = 0; i < 8; ++i) eighth = fresh.sim_tick(Clock::time_point{}).raw;

  const auto events = run.described();
  // Two connection events and seven frames fill indexes 0 to 8; the disconnect, the two events of
  // the reconnect and the eighth frame are 9 to 12.
  ASSERT_EQ(events.size(), 13u);
  EXPECT_EQ(std::vector<std::string>(events.begin() + 9, events.end()),
            (std::vector<std::string>{"ble_disconnected", "ble_connecting " + kSim.name,
                                      "ble_connected " + kSim.name, "ble_frame " + eighth}));
  const auto posted = run.sink->posted();
  // The step interval starts anew at the reconnect: the next frame is a full 1000 ms after
  // ble_connected, however long ago the seventh one was.
  EXPECT_EQ(posted[12].at, posted[11].at + 1000ms);
}

// No step runs during a scan; the check right after it finds the step overdue,
// before the command that ended the scan is handled.
TEST(BleWorker, StepOverdueAfterAScanComesBeforeTheCommandThatEndedIt) {
  using namespace ble_cmd;
  const std::string first = "ble_frame R: 3093.88 Ohm";
  // `frames` is the number of the frame that triggers the Shutdown. The rows with a mode change
  // need 2: the overdue frame still shows resistance, and the one after it shows the new mode. The
  // StopScan row expects no second ble_scan_finished, since the scan has already used that command
  // up.
  const struct {
    BleCommand ended_by;
    int frames;
    std::vector<std::string> after_scan;
  } cases[] = {
      {StopScan{}, 1, {first}},
      {SetMode{"voltage"}, 2, {first, "ble_tx <V", "ble_frame " + simulated_line("voltage", 0.76)}},
      {SendCommand{"<C"},
       2,
       {first, "ble_tx <C", "ble_frame " + simulated_line("capacitance", 0.76)}},
      {Connect{kSim}, 1, {first, "ble_connecting " + kSim.name, "ble_connected " + kSim.name}},
      {Disconnect{}, 1, {first, "ble_disconnected"}},
  };
  for (const auto& c : cases) {
    auto react = [&c, frames = 0, connects = 0](const AppEvent& event,
                                                const Sender<BleCommand>& commands) mutable {
      // More than one of these conditions can be met in a run. In the Connect and Disconnect rows
      // the overdue frame already sends a Shutdown, but the command that ended the scan was queued
      // earlier and is still handled first.
      if ((std::holds_alternative<BleFrame>(event) && ++frames == c.frames) ||
          (std::holds_alternative<BleConnected>(event) && ++connects == 2) ||
          std::holds_alternative<BleDisconnected>(event)) {
        commands.send(ble_cmd::Shutdown{});
      }
    };
    WorkerRun run;
    run.link.scan_time = 5s;
    run({Connect{kSim}, StartScan{true}, c.ended_by}, react);
    const auto events = run.described();
    SCOPED_TRACE(::testing::Message() << "ended by command " << c.ended_by.index());
    ASSERT_GE(events.size(), 5u);
    EXPECT_EQ(events[2], "ble_scan_started");
    EXPECT_EQ(events[3], "ble_scan_finished");
    EXPECT_EQ(std::vector<std::string>(events.begin() + 4, events.end()), c.after_scan);
    const auto posted = run.sink->posted();
    // The overdue step runs without another wait, at the very time the scan is reported finished.
    EXPECT_EQ(posted[4].at, posted[3].at);
    if (c.frames == 2) {
      // The next interval counts from when the late step ran, so the steps missed during the five
      // seconds are not made up for in a burst.
      EXPECT_EQ(posted.back().at, posted[4].at + 1000ms);
    }
  }
}

// The sink lets two seconds pass while the ble_tx is delivered, so the step is
// overdue when the pass ends: a SendCommand pass leaves it to the next wake-up.
TEST(BleWorker, SendCommandPassLeavesAnOverdueStepToTheNextWakeUp) {
  using namespace ble_cmd;
  const struct {
    BleCommand command;
    std::string frame;
    // Delay of the frame beyond the two seconds the sink used up. 250 ms is one receive time-out,
    // after which the worker looks at the step again; 0 ms means that the step ran in the same
    // pass as the command.
    Clock::duration after_overdue;
  } cases[] = {
      {SendCommand{"<C"}, "ble_frame C: 67.43 nF", 250ms},
      {SetMode{"capacitance"}, "ble_frame C: 67.43 nF", 0ms},
  };
  for (const auto& c : cases) {
    WorkerRun run;
    auto react = [&run](const AppEvent& event, const Sender<BleCommand>& commands) {
      if (std::holds_alternative<BleTx>(event)) run.clock.advance(2s);
      if (std::holds_alternative<BleFrame>(event)) commands.send(ble_cmd::Shutdown{});
    };
    run({Connect{kSim}, c.command}, react);
    const auto events = run.described();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[3], c.frame);
    const auto posted = run.sink->posted();
    // posted[2] is the ble_tx, stamped before the reaction moved the clock, so the 2 s have to be
    // added. For "<C" the frame is due 2250 ms after it, for SetMode 2000 ms.
    EXPECT_EQ(posted[3].at, posted[2].at + 2s + c.after_overdue) << events[2];
  }
}

// No Shutdown is sent here. The commands already queued must still be answered, two events for
// each Connect, before the closed queue ends the run and an open board link is closed.
TEST(BleWorker, ClosedQueueEndsTheWorkerAndClosesTheLink) {
  const struct {
    std::vector<BleCommand> commands;
    std::vector<std::string> calls;
  } cases[] = {
      {{}, {}},
      {{ble_cmd::Connect{kBoardA}}, {"open KX-R9 A", "close KX-R9 A"}},
      {{ble_cmd::Connect{kSim}}, {}},
      {{ble_cmd::Connect{kBoardA}, ble_cmd::Connect{kSim}}, {"open KX-R9 A", "close KX-R9 A"}},
  };
  for (const auto& c : cases) {
    WorkerRun run;
    run(c.commands, nullptr, /*keep_sender=*/false);
    EXPECT_EQ(run.link.calls, c.calls);
    EXPECT_EQ(run.sink->size(), c.commands.size() * 2);
  }
}

// The ending waits on the report, so the link must be closed by then.
TEST(BleWorker, ShutdownReportsOnlyOnceTheLinkIsClosed) {
  const struct {
    const char* state;
    std::vector<BleCommand> setup;
    std::vector<std::string> calls;
  } cases[] = {
      {"idle", {}, {}},
      {"connected", {ble_cmd::Connect{kBoardA}}, {"open KX-R9 A", "close KX-R9 A"}},
      {"simulating", {ble_cmd::Connect{kSim}}, {}},
      {"connected, then simulating",
       {ble_cmd::Connect{kBoardA}, ble_cmd::Connect{kSim}},
       {"open KX-R9 A", "close KX-R9 A"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    auto done = std::make_shared<Completion>(1);
    std::vector<BleCommand> commands = c.setup;
    commands.push_back(ble_cmd::Shutdown{done});
    // Anything queued after the Shutdown is never handled.
    commands.push_back(ble_cmd::Connect{kBoardB});
    WorkerRun run;
    std::vector<bool> reported_at_close;
    // Looks at the completion at the moment of the close call itself; after the run it is done in
    // any case and the order could no longer be told.
    run.link.on_call = [&](const std::string& call) {
      if (call.starts_with("close")) reported_at_close.push_back(done->is_done());
    };
    run(commands);
    EXPECT_TRUE(done->is_done());
    EXPECT_EQ(run.link.calls, c.calls);
    for (bool reported : reported_at_close) EXPECT_FALSE(reported);
    // The simulator stops with the worker: no reading after the setup's events.
    EXPECT_EQ(run.sink->size(), c.setup.size() * 2);
  }
}

// A drain waits for the answers to the commands before it, never for a link
// that stays up: the simulator's readings go on without end.
TEST(BleWorker, DrainIsReportedOnceTheCommandsBeforeItAreAnswered) {
  const struct {
    const char* state;
    std::vector<BleCommand> setup;
  } cases[] = {
      {"idle", {}},
      {"connected", {ble_cmd::Connect{kBoardA}}},
      {"simulating", {ble_cmd::Connect{kSim}}},
      {"after a failed send", {ble_cmd::SendCommand{"<V"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    auto done = std::make_shared<Completion>(1);
    std::vector<BleCommand> commands = c.setup;
    commands.push_back(ble_cmd::Drain{done});
    // Its answer marks when the worker got past the drain.
    commands.push_back(ble_cmd::StopScan{});
    std::vector<bool> reported;
    WorkerRun run;
    // Notes at each posted event whether the drain has been reported yet. Only the last event, the
    // answer to the StopScan queued behind the drain, may find it done.
    run(commands, [&](const AppEvent& event, const Sender<BleCommand>& replies) {
      reported.push_back(done->is_done());
      if (std::holds_alternative<BleScanFinished>(event)) replies.send(ble_cmd::Shutdown{});
    });
    ASSERT_FALSE(reported.empty());
    EXPECT_TRUE(reported.back()) << "not reported by the answer after it";
    // Takes off the StopScan answer, so that what remains are the answers to the commands queued
    // before the drain.
    reported.pop_back();
    for (bool early : reported) EXPECT_FALSE(early) << "reported before an earlier answer";
    // Nothing was waited for: the answer after the drain comes when the last
    // one before it did.
    const auto posted = run.sink->posted();
    // The idle row posts just the StopScan answer, so it has no earlier event to compare with.
    if (posted.size() >= 2) {
      EXPECT_EQ(posted.back().at, posted[posted.size() - 2].at);
    }
  }
}

// A board's link that drops: down for the page, then tried again until the
// user's Disconnect, a new Connect, a scan or the switch stops it.
TEST(BleWorker, ADroppedLinkIsTriedAgainUntilSomethingStopsIt) {
  using namespace ble_cmd;
  // One way for the retries to end. `on_reconnecting` is sent when the first retry is announced,
  // before its wait has passed, so board A is opened once in each row. A Disconnect, a scan and
  // the switch post a second ble_disconnected; a new Connect goes straight to ble_connecting.
  const struct Case {
    const char* what;
    std::vector<BleCommand> before;  // queued before the Connect
    std::vector<BleCommand> on_reconnecting;
    std::vector<std::string> events;  // after ble_connected
    std::vector<std::string> calls;
    int drops = 1;
  } cases[] = {
      {"Disconnect",
       {},
       {Disconnect{}},
       {"ble_disconnected", "ble_reconnecting", "ble_disconnected"},
       {"open KX-R9 A", "close KX-R9 A"}},
      {"a scan",
       {},
       {StartScan{true}},
       {"ble_disconnected", "ble_reconnecting", "ble_disconnected", "ble_scan_started",
        "ble_scan_finished"},
       {"open KX-R9 A", "close KX-R9 A", "scan filtered"}},
      {"a new Connect",
       {},
       {Connect{kBoardB}},
       {"ble_disconnected", "ble_reconnecting", "ble_connecting KX-R9 B", "ble_connected KX-R9 B"},
       {"open KX-R9 A", "close KX-R9 A", "open KX-R9 B", "close KX-R9 B"}},
      {"auto-reconnect switched off",
       {},
       {SetAutoReconnect{false}},
       {"ble_disconnected", "ble_reconnecting", "ble_disconnected"},
       {"open KX-R9 A", "close KX-R9 A"}},
      {"auto-reconnect off beforehand",
       {SetAutoReconnect{false}},
       {},
       {"ble_disconnected"},
       {"open KX-R9 A", "close KX-R9 A"}},
      {"a drop told twice",
       {},
       {Disconnect{}},
       {"ble_disconnected", "ble_reconnecting", "ble_disconnected"},
       {"open KX-R9 A", "close KX-R9 A"},
       2},
  };
  for (const auto& c : cases) {
    WorkerRun run;
    auto commands = c.before;
    commands.push_back(Connect{kBoardA});
    run(commands, [&](const AppEvent& event, const Sender<BleCommand>& queue) {
      // The event being posted is not in the sink yet, so the count is 0 for the first connection
      // alone. Without this check board B's link would be dropped as well in the row with a new
      // Connect.
      if (std::holds_alternative<BleConnected>(event) && run.sink->count<BleConnected>() == 0) {
        for (int i = 0; i < c.drops; ++i) run.link.drop();
        // With no reconnect expected, no ble_reconnecting will come to trigger the Shutdown, so it
        // is queued now. The drop is still reported before it is handled.
        if (c.on_reconnecting.empty()) queue.send(Shutdown{});
      }
      if (std::holds_alternative<BleReconnecting>(event)) {
        for (const auto& command : c.on_reconnecting) queue.send(command);
        queue.send(Shutdown{});
      }
    });
    // Skips the two events of the first Connect; a SetAutoReconnect queued before it posts nothing
    // that would shift them.
    EXPECT_EQ(run.described(2), c.events) << c.what;
    EXPECT_EQ(run.link.calls, c.calls) << c.what;
  }
}

// The wait doubles from 1000 ms up to 16000 ms at the fifth attempt; the sixth would be 32000 ms
// and is held at 30000 ms, as are later ones. The eight waits add up to 121 s of fake time.
TEST(BleWorker, TriesAgainAfter1_2_4_8_16AndThenEvery30Seconds) {
  WorkerRun run;
  run({ble_cmd::Connect{kBoardB}}, [&](const AppEvent& event, const Sender<BleCommand>& queue) {
    const bool first_connect = run.sink->count<BleConnected>() == 0;
    if (std::holds_alternative<BleConnected>(event) && first_connect) {
      // Out of range until the eighth try.
      run.link.unreachable = {kBoardB.name};
      run.link.drop();
    } else if (std::holds_alternative<BleConnected>(event)) {
      queue.send(ble_cmd::Shutdown{});
    }
    const auto* next = std::get_if<BleReconnecting>(&event);
    // Board B comes back in range as the eighth try is announced, so seven tries fail and the
    // eighth connects, which leads to the Shutdown above.
    if (next && next->attempt == 8) run.link.unreachable.clear();
  });
  std::vector<std::int64_t> waits;
  std::vector<std::uint32_t> attempts;
  std::vector<Clock::duration> gaps;  // from each ble_reconnecting to the next event
  const auto posted = run.sink->posted();
  // Stops one short of the end because the gap needs a following event.
  for (std::size_t i = 0; i + 1 < posted.size(); ++i) {
    if (const auto* r = std::get_if<BleReconnecting>(&posted[i].event)) {
      EXPECT_EQ(r->device, kBoardB);
      waits.push_back(r->in_ms);
      attempts.push_back(r->attempt);
      gaps.push_back(posted[i + 1].at - posted[i].at);
    }
  }
  EXPECT_EQ(waits, (std::vector<std::int64_t>{1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}));
  EXPECT_EQ(attempts, (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  for (std::size_t i = 0; i < gaps.size(); ++i) {
    // The announced in_ms must be the time really waited: whatever event comes next is stamped
    // exactly that much later.
    EXPECT_EQ(gaps[i], std::chrono::milliseconds(waits[i])) << "attempt " << attempts[i];
  }
  EXPECT_EQ(run.described().back(), "ble_connected KX-R9 B");
}

}  // namespace
}  // namespace lumerith
