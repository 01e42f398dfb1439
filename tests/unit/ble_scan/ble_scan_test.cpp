/*
 * Drives run_scan from start to finish without real waiting, over a scripted clock and a fake
 * Bluetooth backend. A test schedules advertisements and commands at offsets from the clock's
 * start, and they run on the test's own thread when a wait inside run_scan moves the time past
 * them. The scan's events go to a recorder, and the tests compare those events, the device lists,
 * the watcher calls in order, the command handed back and what is left in the queue. Tests that
 * scan several times give the clock, and where needed the backend, a fresh state before each run.
 */
#include "ble/ble_scan.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "support/event_recorder.h"

namespace lumerith {
namespace {

using namespace std::chrono_literals;

// A fake clock that runs scripted actions when time reaches them; a wait that
// is not satisfied jumps to its deadline.
class ScriptClock final : public Clock {
 public:
  time_point now() const override { return now_; }
  void sleep_for(duration d) override { move_to(now_ + d); }
  bool wait_until(std::condition_variable&, std::unique_lock<std::mutex>& lock, time_point deadline,
                  const std::function<bool()>& ready) override {
    if (ready()) return true;
    // Actions run with the mutex released, since one that takes the same mutex, as a send to the
    // awaited queue may, would deadlock. Time goes all the way to the deadline even if an action
    // satisfies the wait earlier.
    lock.unlock();
    move_to(deadline);
    lock.lock();
    return ready();
  }
  // Offsets count from the clock's start, not from now. Actions with the same offset run in the
  // order they were added.
  void at(duration offset, std::function<void()> action) {
    actions_.emplace(start_ + offset, std::move(action));
  }

 private:
  void move_to(time_point t) {
    while (!actions_.empty() && actions_.begin()->first <= t) {
      // Taken out of the map before it runs, so an action may itself schedule others.
      auto node = actions_.extract(actions_.begin());
      // An action sees its own time as now. The max keeps time from running backwards when an
      // action was scheduled for a moment already past.
      now_ = std::max(now_, node.key());
      node.mapped()();
    }
    now_ = std::max(now_, t);
  }
  time_point start_{std::chrono::seconds(1)};
  // Initialised from start_, which must therefore be declared first.
  time_point now_{start_};
  std::multimap<time_point, std::function<void()>> actions_;
};

// Lives in the backend and not in the watcher, so the calls can still be read after run_scan has
// destroyed its watcher. The backend must outlive the watcher, which holds a reference to this.
struct WatcherLog {
  std::vector<std::string> calls;
  std::shared_ptr<DeviceTable> table;
  std::function<void(const std::string&)> on_call;  // runs as each call is made
};

class FakeWatcher final : public AdvertisementWatcher {
 public:
  FakeWatcher(WatcherLog& log, std::map<std::string, std::string> failures)
      : log_(log), failures_(std::move(failures)) {}
  Status<> set_active_scanning() override { return call("active"); }
  Status<> register_handler(std::shared_ptr<DeviceTable> table) override {
    log_.table = std::move(table);
    return call("register");
  }
  Status<> start() override { return call("start"); }
  Status<> stop() override { return call("stop"); }
  Status<> unregister_handler() override {
    // From here on advertise finds no table and drops what it is given.
    log_.table.reset();
    return call("unregister");
  }

 private:
  // Logs the call, runs the hook, and only then looks up the result under the call's name. A
  // failing call is therefore logged too, and commands queued by the hook are in place before the
  // call returns.
  Status<> call(const std::string& name) {
    log_.calls.push_back(name);
    if (log_.on_call) log_.on_call(name);
    const auto it = failures_.find(name);
    return it == failures_.end() ? Status<>::success() : Status<>::failure(it->second);
  }
  WatcherLog& log_;
  std::map<std::string, std::string> failures_;
};

class FakeBackend final : public ScanBackend, public NameLookup {
 public:
  Result<std::unique_ptr<AdvertisementWatcher>> create_watcher() override {
    log.calls.push_back("create");
    if (create_failure) {
      return Failure{*create_failure};
    }
    return std::unique_ptr<AdvertisementWatcher>(std::make_unique<FakeWatcher>(log, failures));
  }
  NameLookup& name_lookup() override { return *this; }
  std::optional<std::string> device_name(std::uint64_t address) override {
    log.calls.push_back("lookup " + std::to_string(address));
    const auto it = names.find(address);
    if (it == names.end()) return std::nullopt;
    return it->second;
  }
  // Delivers an advertisement as the system callback thread would.
  void advertise(Advertisement advertisement) {
    if (log.table) log.table->on_advertisement_received(advertisement);
  }

  WatcherLog log;
  std::optional<std::string> create_failure;
  // Failure text by call name, such as "start". Each watcher copies the map when created, so it
  // has to be filled before the scan.
  std::map<std::string, std::string> failures;
  std::map<std::uint64_t, std::string> names;
};

struct ScanRun {
  std::optional<BleCommand> returned;
  std::vector<AppEvent> events;
  std::vector<std::string> names() const { return testing::names(events); }
  std::vector<std::vector<BleDeviceInfo>> lists() const {
    std::vector<std::vector<BleDeviceInfo>> l;
    for (const auto& e : events) {
      if (const auto* r = std::get_if<BleScanResults>(&e)) l.push_back(r->devices);
    }
    return l;
  }
};

class RunScan : public ::testing::Test {
 protected:
  // Runs one whole scan with a recorder of its own. The clock, backend and queue carry over from
  // one call to the next within a test. `on_post` is handed to the recorder, to look at each event
  // as it is posted.
  ScanRun scan(bool filter = true, std::function<void(const AppEvent&)> on_post = {}) {
    auto recorder =
        std::make_shared<testing::EventRecorder>(testing::RecorderOptions{.on_post = on_post});
    ScanRun run;
    run.returned = run_scan(backend, clock, receiver, EventProxy(recorder), filter);
    run.events = recorder->events();
    return run;
  }
  ScriptClock clock;
  FakeBackend backend;
  std::pair<Sender<BleCommand>, Receiver<BleCommand>> queue = make_queue<BleCommand>();
  // These references point into `queue`, which must stay declared before them.
  Sender<BleCommand>& sender = queue.first;
  Receiver<BleCommand>& receiver = queue.second;
};

TEST_F(RunScan, NothingAroundGivesEightPeriodicEmptyListsThenTheFinalOne) {
  const auto run = scan();
  std::vector<std::string> expected = {"ble_scan_started"};
  // Eight lists at 600, 1200 and so on up to 4800 ms, then the final one. A ninth periodic list
  // would be due at 5400 ms, after the scan has ended.
  for (int i = 0; i < 9; ++i) expected.push_back("ble_scan_results");
  expected.push_back("ble_scan_finished");
  EXPECT_EQ(run.names(), expected);
  for (const auto& list : run.lists()) EXPECT_TRUE(list.empty());
  EXPECT_FALSE(run.returned.has_value());
  EXPECT_EQ(backend.log.calls, (std::vector<std::string>{"create", "active", "register", "start",
                                                         "stop", "unregister"}));
}

TEST_F(RunScan, StartUpFailuresPostTheirTextAndNoList) {
  struct Case {
    std::optional<std::string> create_failure;
    std::map<std::string, std::string> failures;
    std::string text;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"No Bluetooth adapter found",
       {},
       "Failed to initialize BLE Advertisement Watcher: No Bluetooth adapter found",
       {"create"}},
      {std::nullopt,
       {{"register", "gone"}},
       "BLE watcher handler error: gone",
       {"create", "active", "register"}},
      {std::nullopt,
       {{"start", "Resource Not Ready (org.bluez.Error.NotReady)"}},
       "BLE scan failed to start (Check if Bluetooth is ON): Resource Not Ready "
       "(org.bluez.Error.NotReady)",
       {"create", "active", "register", "start", "unregister"}},
  };
  // The clean-up matches how far the start got: a failed register is followed by no further call,
  // a failed start by unregister but not by stop.
  for (const auto& c : cases) {
    FakeBackend fresh;
    fresh.create_failure = c.create_failure;
    fresh.failures = c.failures;
    // Replaces the log along with the failures, so the calls compared below belong to this case
    // alone.
    backend = std::move(fresh);
    const auto run = scan();
    ASSERT_EQ(run.names(),
              (std::vector<std::string>{"ble_scan_started", "ble_error", "ble_scan_finished"}));
    EXPECT_EQ(std::get<BleError>(run.events[1]).message, c.text);
    EXPECT_EQ(backend.log.calls, c.calls);
    EXPECT_FALSE(run.returned.has_value());
  }
}

// None of these failures posts an error, and the scan still reaches its finished event.
TEST_F(RunScan, SettingsAndStopFailuresAreSilent) {
  backend.failures = {{"active", "x"}, {"stop", "x"}, {"unregister", "x"}};
  const auto run = scan();
  const auto names = run.names();
  EXPECT_EQ(names.back(), "ble_scan_finished");
  EXPECT_EQ(std::count(names.begin(), names.end(), "ble_error"), 0);
}

TEST_F(RunScan, AdvertisementsShowInThePeriodicListsAsTheyChange) {
  clock.at(100ms, [&] { backend.advertise({0xA1, -80, ""}); });
  clock.at(700ms, [&] { backend.advertise({0xA1, -60, "Tarvoni KX"}); });
  clock.at(1300ms, [&] { backend.advertise({0xB2, -40, "Alpha"}); });
  // The filter is off, as the unnamed device and "Alpha" would not pass it.
  const auto run = scan(false);
  const auto lists = run.lists();
  ASSERT_EQ(lists.size(), 9u);
  ASSERT_EQ(lists[0].size(), 1u);  // at 600 ms
  EXPECT_EQ(lists[0][0].name, "Unnamed device");
  EXPECT_EQ(lists[0][0].rssi, -80);
  ASSERT_EQ(lists[1].size(), 1u);  // at 1200 ms
  EXPECT_EQ(lists[1][0].name, "Tarvoni KX");
  EXPECT_EQ(lists[1][0].rssi, -60);
  // The advertisement of 1300 ms first shows in the list of 1800 ms. Alpha leads although it was
  // seen last.
  ASSERT_EQ(lists[2].size(), 2u);
  EXPECT_EQ(lists[2][0].name, "Alpha");
}

TEST_F(RunScan, NameFoundAfterTheScanShowsOnlyInTheFinalList) {
  backend.names = {{0xA1, "Tarvoni Late"}};
  clock.at(100ms, [&] { backend.advertise({0xA1, -70, ""}); });
  clock.at(200ms, [&] { backend.advertise({0xB2, -70, "Tarvoni Early"}); });
  const auto run = scan();
  const auto lists = run.lists();
  // Until its name is known, the unnamed device does not pass the filter, so the periodic lists
  // hold only the early one.
  for (std::size_t i = 0; i + 1 < lists.size(); ++i) EXPECT_EQ(lists[i].size(), 1u);
  ASSERT_EQ(lists.back().size(), 2u);
  EXPECT_EQ(lists.back()[0].name, "Tarvoni Early");
  EXPECT_EQ(lists.back()[1].name, "Tarvoni Late");
  // The lookup runs once the watcher is stopped and unregistered.
  const auto& calls = backend.log.calls;
  EXPECT_EQ(calls.back(), "lookup " + std::to_string(0xA1));
  // Unregister comes directly before the one lookup, so the device that advertised its name is not
  // looked up at that stage.
  EXPECT_EQ(calls[calls.size() - 2], "unregister");
}

TEST_F(RunScan, CommandsDuringTheScan) {
  struct Case {
    std::string what;
    BleCommand command;
    std::optional<BleCommand> returned;
  };
  BleDeviceInfo device{"Tarvoni KX", "00:00:00:00:00:A1", 0xA1, -60, false};
  const std::vector<Case> cases = {
      {"stop", ble_cmd::StopScan{}, std::nullopt},
      {"connect", ble_cmd::Connect{device}, ble_cmd::Connect{device}},
      {"shutdown", ble_cmd::Shutdown{}, ble_cmd::Shutdown{}},
      {"send", ble_cmd::SendCommand{"<V"}, ble_cmd::SendCommand{"<V"}},
  };
  for (const auto& c : cases) {
    ScriptClock fresh_clock;
    // A used clock already stands past the offsets below, so every action would run at the first
    // wait. A new one starts the script over.
    clock = std::move(fresh_clock);
    clock.at(1000ms, [&] { sender.send(c.command); });
    clock.at(100ms, [&] { backend.advertise({0xA1, -60, "Tarvoni KX"}); });
    const auto run = scan();
    // A stop is used up by the scan. The other commands end it as well but are handed back for the
    // caller to carry out.
    EXPECT_EQ(run.returned, c.returned) << c.what;
    // Lists at 600 ms only, then the final list, which still sees the table.
    ASSERT_EQ(run.lists().size(), 2u) << c.what;
    EXPECT_EQ(run.lists().back().size(), 1u) << c.what;
    EXPECT_EQ(run.names().back(), "ble_scan_finished") << c.what;
  }
}

TEST_F(RunScan, SecondStartScanIsDroppedAndTheFirstFilterKept) {
  clock.at(100ms, [&] { backend.advertise({0xA1, -60, "Other"}); });
  // Sent before the first list at 600 ms. Had its filter setting been taken over, "Other" would
  // show in the lists, and a restarted scan would change their number.
  clock.at(500ms, [&] { sender.send(ble_cmd::StartScan{false}); });
  const auto run = scan(true);
  EXPECT_FALSE(run.returned.has_value());
  EXPECT_EQ(run.lists().size(), 9u);
  for (const auto& list : run.lists()) EXPECT_TRUE(list.empty());
  EXPECT_TRUE(receiver.try_receive().ok() == false);
}

// A scan asked for while one runs is answered by that scan's end, also when it
// waits in the queue as the scan ends or fails (a silent BlueZ holds each
// attempt for a second); one asked for after a command that ended the scan
// early is a scan of its own.
TEST_F(RunScan, StartScansWaitingAtItsEndAreAnsweredByTheScan) {
  using namespace ble_cmd;
  const BleDeviceInfo device{"Tarvoni KX", "00:00:00:00:00:A1", 0xA1, -60, false};
  // Only the StartScans at the front of the queue are answered, up to the first other command. In
  // the first case two are dropped, and Connect and the StartScan behind it stay. Where a command
  // ended the scan early, a StartScan queued after it stays as well.
  const struct {
    const char* what;
    bool create_fails;
    const char* sent_on_call;  // the watcher call during which `sent` is queued
    std::vector<BleCommand> sent;
    std::vector<BleCommand> left;
    std::optional<BleCommand> returned;
  } cases[] = {
      {"fails to start",
       true,
       nullptr,
       {StartScan{}, StartScan{false}, Connect{device}, StartScan{}},
       {Connect{device}, StartScan{}},
       std::nullopt},
      {"runs to its end",
       false,
       "stop",
       {StartScan{}, StartScan{}, Drain{}, StartScan{}},
       {Drain{}, StartScan{}},
       std::nullopt},
      {"stopped by stop_scan",
       false,
       "start",
       {StopScan{}, StartScan{}},
       {StartScan{}},
       std::nullopt},
      {"ended by connect",
       false,
       "start",
       {Connect{device}, StartScan{}},
       {StartScan{}},
       Connect{device}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeBackend fresh;
    backend = std::move(fresh);
    ScriptClock fresh_clock;
    clock = std::move(fresh_clock);
    const auto send_all = [&] {
      for (const auto& command : c.sent) sender.send(command);
    };
    // With no watcher created there is no watcher call to hook into, so the commands are queued
    // before the scan. This also keeps the null sent_on_call from being compared below.
    if (c.create_fails) {
      backend.create_failure = "Timeout was reached (org.freedesktop.DBus.Error.Timeout)";
      send_all();
    } else {
      backend.log.on_call = [&](const std::string& name) {
        if (name == c.sent_on_call) send_all();
      };
    }
    const auto run = scan();
    const auto names = run.names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "ble_scan_started"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "ble_scan_finished"), 1);
    EXPECT_EQ(names.back(), "ble_scan_finished");
    EXPECT_EQ(run.returned, c.returned);
    // Emptying the queue also keeps one case's leftovers out of the next scan.
    std::vector<BleCommand> left;
    (void)receiver.try_receive_all(left);
    EXPECT_EQ(left, c.left);
  }
}

TEST_F(RunScan, ListsKeepTheirPeriodUnderAStreamOfStartScans) {
  // Fifty commands, at 50, 150 and so on up to 4950 ms, each cutting into a wait. The lists must
  // keep to their own due times and not start a new period at each command.
  for (int ms = 50; ms < 5000; ms += 100) {
    clock.at(std::chrono::milliseconds(ms), [&] { sender.send(ble_cmd::StartScan{}); });
  }
  const auto run = scan();
  EXPECT_EQ(run.lists().size(), 9u);  // eight every 600 ms, and the final one
  EXPECT_EQ(run.names().back(), "ble_scan_finished");
  EXPECT_TRUE(receiver.empty());
}

TEST_F(RunScan, QueueClosedWithoutShutdownEndsTheScanAsShutdown) {
  { auto gone = std::move(sender); }
  // The only sender was moved into a local that has just been destroyed, which closes the queue.
  // The scan treats this as a Shutdown and posts just its final list.
  const auto run = scan();
  EXPECT_EQ(run.returned, BleCommand(ble_cmd::Shutdown{}));
  EXPECT_EQ(run.names(), (std::vector<std::string>{"ble_scan_started", "ble_scan_results",
                                                   "ble_scan_finished"}));
}

// A drain asks for the scan's answer, so it is reported after the scan's last
// event, however the scan ends.
TEST_F(RunScan, ADrainDuringTheScanIsReportedAfterItsLastEvent) {
  BleDeviceInfo device{"Tarvoni KX", "00:00:00:00:00:A1", 0xA1, -60, false};
  // Three lists where a command ends the scan at 1500 ms: those of 600 and 1200 ms and the final
  // one. The drain itself, at 1000 ms, does not shorten the scan, as the nine lists of the first
  // case show.
  const struct {
    const char* what;
    std::optional<BleCommand> then;  // sent 500 ms after the drain
    std::optional<BleCommand> returned;
    std::size_t lists;
  } cases[] = {
      {"scan runs to its end", std::nullopt, std::nullopt, 9},
      {"stop", ble_cmd::StopScan{}, std::nullopt, 3},
      {"connect", ble_cmd::Connect{device}, ble_cmd::Connect{device}, 3},
      {"shutdown", ble_cmd::Shutdown{}, ble_cmd::Shutdown{}, 3},
      {"a second drain", ble_cmd::Drain{std::make_shared<Completion>(1)}, std::nullopt, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptClock fresh_clock;
    clock = std::move(fresh_clock);
    auto done = std::make_shared<Completion>(1);
    clock.at(1000ms, [&] { sender.send(ble_cmd::Drain{done}); });
    if (c.then) clock.at(1500ms, [&] { sender.send(*c.then); });
    std::vector<std::string> reported_at;
    const auto run = scan(true, [&](const AppEvent& event) {
      // Collects the events posted after the drain was reported done. The list must stay empty,
      // which puts the report behind the scan's last event.
      if (done->is_done()) reported_at.push_back(event_name(event));
    });
    EXPECT_TRUE(done->is_done());
    EXPECT_EQ(reported_at, std::vector<std::string>{});
    EXPECT_EQ(run.returned, c.returned);
    EXPECT_EQ(run.lists().size(), c.lists);
    EXPECT_EQ(run.names().back(), "ble_scan_finished");
    if (c.then && std::holds_alternative<ble_cmd::Drain>(*c.then)) {
      // The second drain has a completion of its own, and both must be reported.
      EXPECT_TRUE(std::get<ble_cmd::Drain>(*c.then).done->is_done());
    }
  }
}

}  // namespace
}  // namespace lumerith
