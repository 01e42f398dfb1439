// The BLE worker over BlueZ when the peripheral vanishes and when BlueZ
// itself goes away and comes back: the right texts, no hang, and the worker
// serving the next command.
#include <gtest/gtest.h>

#include <thread>

#include "ble/ble_worker.h"
#include "ble/bluez/bluez_link.h"
#include "ble_events.h"
#include "fake_bluez_fixture.h"
#include "support/fake_clock.h"

namespace lumerith {
namespace {

using namespace std::chrono_literals;
using testing::EventRecorder;
using testing::FakeBluez;
using testing::has_named;
using testing::kBoardAddress;
using testing::kDevicePath;
using testing::kRx;
using testing::kTx;
using testing::last_list;
using testing::names;
using testing::options;
using testing::wait_for_list;

const BleDeviceInfo kBoard{"Tarvoni KX-R9", kBoardAddress, 0xD83ADD01020F, -50, false};
// What every call meets while nobody owns BlueZ's name.
const std::string kGone =
    "Name \"org.bluez\" does not exist (org.freedesktop.DBus.Error.NameHasNoOwner)";

void add_board(FakeBluez& bluez) {
  bluez.add_device(kBoardAddress, options({{"Name", g_variant_new_string("Tarvoni KX-R9")},
                                           {"RSSI", g_variant_new_int16(-50)}}));
}

// The BLE worker over BlueZ on its own thread, as the program runs it.
class Worker {
 public:
  explicit Worker(Clock& clock = system_clock())
      : events_(std::make_shared<EventRecorder>(
            testing::RecorderOptions{.clock = &clock, .patience = std::chrono::seconds(20)})) {
    bluez::BusTimeouts timeouts;
    timeouts.connect = 5000ms;
    timeouts.resolve = 2000ms;
    link_ = make_bluez_ble_link(clock, timeouts);
    auto [sender, receiver] = make_queue<BleCommand>();
    commands_ = std::move(sender);
    thread_ = std::thread([this, &clock, r = std::move(receiver)]() mutable {
      run_ble_worker(std::move(r), EventProxy(events_), *link_, clock);
    });
  }
  ~Worker() {
    commands_.send(ble_cmd::Shutdown{});
    thread_.join();
  }

  EventRecorder& events() { return *events_; }

  // Sends `command` and returns what was posted up to and including the
  // first `last`; nothing when that does not come.
  std::vector<AppEvent> exchange(BleCommand command, const std::string& last) {
    const std::size_t from = events_->size();
    commands_.send(std::move(command));
    if (!events_->wait_until(has_named(last, from))) return {};
    const auto all = events_->events();
    std::vector<AppEvent> posted;
    for (std::size_t i = from; i < all.size(); ++i) {
      posted.push_back(all[i]);
      if (event_name(all[i]) == last) break;
    }
    return posted;
  }

  // A scan stopped once the board is listed, or left to end on its own.
  std::vector<AppEvent> scan_for_board() {
    const std::size_t from = events_->size();
    commands_.send(ble_cmd::StartScan{false});
    const bool ended = events_->wait_until([&](const std::vector<AppEvent>& all) {
      for (std::size_t i = from; i < all.size(); ++i) {
        if (std::holds_alternative<BleScanFinished>(all[i])) return true;
        const auto* list = std::get_if<BleScanResults>(&all[i]);
        if (list && !list->devices.empty()) return true;
      }
      return false;
    });
    if (!ended) return {};
    const auto posted = events_->names(from);
    if (std::find(posted.begin(), posted.end(), "ble_scan_finished") == posted.end()) {
      commands_.send(ble_cmd::StopScan{});
    }
    if (!events_->wait_until(has_named("ble_scan_finished", from))) return {};
    return since(from);
  }

  void send(BleCommand command) { commands_.send(std::move(command)); }

  std::vector<AppEvent> since(std::size_t from) { return events_->events(from); }

 private:
  std::shared_ptr<EventRecorder> events_;
  std::unique_ptr<BleLink> link_;
  Sender<BleCommand> commands_;
  std::thread thread_;
};

std::string error_in(const std::vector<AppEvent>& events) {
  for (const auto& e : events) {
    if (const auto* error = std::get_if<BleError>(&e)) return error->message;
  }
  return "";
}

const std::vector<std::string> kConnected = {"ble_connecting", "ble_connected"};

// Connects, then checks that a notified line comes back and a command goes out.
void expect_working_link(Worker& worker, FakeBluez& bluez) {
  ASSERT_EQ(names(worker.exchange(ble_cmd::Connect{kBoard}, "ble_connected")), kConnected);
  const std::size_t from = worker.events().size();
  bluez.notify(kTx, "V: 3.30 V\r\n");
  ASSERT_TRUE(worker.events().wait_until(has_named("ble_frame", from)));
  ASSERT_EQ(names(worker.exchange(ble_cmd::SendCommand{"<V"}, "ble_tx")),
            std::vector<std::string>{"ble_tx"});
  EXPECT_EQ(bluez.take_writes(kRx),
            (std::vector<std::pair<std::string, std::string>>{{"<V\n\r", "command"}}));
}

// Out of range, or forgotten by the stack as well: the link is down for the
// page and to be opened again; a write meanwhile has no link to go to.
TEST(BluezFaults, PeripheralVanishingWhileConnected) {
  for (const char* control : {"LoseLink", "RemoveDevice"}) {
    FakeBluez bluez;
    ASSERT_TRUE(bluez.ready());
    add_board(bluez);
    Worker worker;
    expect_working_link(worker, bluez);

    const std::size_t from = worker.events().size();
    bluez.call(control, g_variant_new("(o)", kDevicePath.c_str()));
    ASSERT_TRUE(worker.events().wait_until(has_named("ble_reconnecting", from))) << control;
    EXPECT_EQ(names(worker.since(from)),
              (std::vector<std::string>{"ble_disconnected", "ble_reconnecting"}))
        << control;
    const auto failed = worker.exchange(ble_cmd::SendCommand{"<V"}, "ble_error");
    EXPECT_EQ(error_in(failed), "BLE is not connected.") << control;
    EXPECT_EQ(names(worker.exchange(ble_cmd::Disconnect{}, "ble_disconnected")),
              std::vector<std::string>{"ble_disconnected"})
        << control;

    // Back in range, the worker connects again.
    if (std::string(control) == "RemoveDevice") add_board(bluez);
    expect_working_link(worker, bluez);
  }
}

// The tries after a drop, on a fake clock: their waits are the worker's and
// take no time here, while every try is a real exchange with the stack.
struct Tries {
  std::vector<std::uint32_t> attempts;
  std::vector<std::int64_t> waits;
  std::vector<Clock::duration> gaps;  // from each ble_reconnecting to the next event
};

Tries tries_in(const std::vector<EventRecorder::Posted>& posted, std::size_t from) {
  Tries tries;
  for (std::size_t i = from; i < posted.size(); ++i) {
    const auto* r = std::get_if<BleReconnecting>(&posted[i].event);
    if (!r) continue;
    tries.attempts.push_back(r->attempt);
    tries.waits.push_back(r->in_ms);
    if (i + 1 < posted.size()) tries.gaps.push_back(posted[i + 1].at - posted[i].at);
  }
  return tries;
}

bool reconnecting_reached(EventRecorder& events, std::size_t from, std::uint32_t attempt) {
  return events.wait_until([=](const std::vector<AppEvent>& all) {
    for (std::size_t i = from; i < all.size(); ++i) {
      const auto* r = std::get_if<BleReconnecting>(&all[i]);
      if (r && r->attempt >= attempt) return true;
    }
    return false;
  });
}

TEST(BluezReconnect, ABoardThatDropsIsConnectedAgainOnceItIsBack) {
  // Out of range: back at the first try. Forgotten by the stack: found again
  // once the third try is announced, so back at the third try or a later one.
  struct Case {
    const char* control;
    std::uint32_t found_after_attempt;  // 0: the stack still has it
  } cases[] = {{"LoseLink", 0}, {"RemoveDevice", 3}};
  for (const auto& c : cases) {
    FakeBluez bluez;
    ASSERT_TRUE(bluez.ready());
    add_board(bluez);
    testing::FakeClock clock;
    Worker worker(clock);
    expect_working_link(worker, bluez);

    const std::size_t from = worker.events().size();
    bluez.call(c.control, g_variant_new("(o)", kDevicePath.c_str()));
    if (c.found_after_attempt > 0) {
      ASSERT_TRUE(reconnecting_reached(worker.events(), from, c.found_after_attempt)) << c.control;
      add_board(bluez);
    }
    ASSERT_TRUE(worker.events().wait_until(has_named("ble_connected", from))) << c.control;
    const auto posted = worker.events().posted();
    const Tries tries = tries_in(posted, from);
    ASSERT_GE(tries.attempts.size(), std::max<std::size_t>(c.found_after_attempt, 1)) << c.control;
    if (c.found_after_attempt == 0) {
      EXPECT_EQ(tries.attempts.size(), 1u) << c.control;
    }
    EXPECT_EQ(names(worker.since(from)).front(), "ble_disconnected") << c.control;
    const auto& reconnecting = std::get<BleReconnecting>(posted[from + 1].event);
    EXPECT_EQ(reconnecting.device, kBoard) << c.control;
    const std::vector<std::int64_t> doubling = {1000, 2000, 4000, 8000};
    for (std::size_t i = 0; i < tries.attempts.size(); ++i) {
      EXPECT_EQ(tries.attempts[i], i + 1) << c.control;
      if (i < doubling.size()) {
        EXPECT_EQ(tries.waits[i], doubling[i]) << c.control;
      }
      EXPECT_EQ(tries.gaps[i], std::chrono::milliseconds(tries.waits[i])) << c.control;
    }
    // The link works again: a notified line comes, a command goes.
    const std::size_t back = worker.events().size();
    bluez.notify(kTx, "V: 3.30 V\r\n");
    ASSERT_TRUE(worker.events().wait_until(has_named("ble_frame", back))) << c.control;
    ASSERT_EQ(names(worker.exchange(ble_cmd::SendCommand{"<V"}, "ble_tx")),
              std::vector<std::string>{"ble_tx"})
        << c.control;
  }
}

TEST(BluezReconnect, ABoardThatNeverComesBackIsTriedEvery30SecondsUntilDisconnect) {
  FakeBluez bluez;
  ASSERT_TRUE(bluez.ready());
  add_board(bluez);
  testing::FakeClock clock;
  Worker worker(clock);
  expect_working_link(worker, bluez);

  const std::size_t from = worker.events().size();
  bluez.call("RemoveDevice", g_variant_new("(o)", kDevicePath.c_str()));
  ASSERT_TRUE(reconnecting_reached(worker.events(), from, 8));
  const auto stopped = worker.exchange(ble_cmd::Disconnect{}, "ble_disconnected");
  ASSERT_FALSE(stopped.empty());
  const Tries tries = tries_in(worker.events().posted(), from);
  ASSERT_GE(tries.waits.size(), 8u);
  EXPECT_EQ(std::vector<std::int64_t>(tries.waits.begin(), tries.waits.begin() + 8),
            (std::vector<std::int64_t>{1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}));
  for (std::size_t i = 8; i < tries.waits.size(); ++i) EXPECT_EQ(tries.waits[i], 30000);

  // Stopped: the next command is answered, and no try comes after the Disconnect.
  const std::size_t after = worker.events().size();
  EXPECT_EQ(error_in(worker.exchange(ble_cmd::SendCommand{"<V"}, "ble_error")),
            "BLE is not connected.");
  EXPECT_EQ(names(worker.since(after)), std::vector<std::string>{"ble_error"});
  EXPECT_EQ(worker.events().count<BleConnecting>(), 1u);
}

TEST(BluezFaults, BlueZRestartingDuringAConnection) {
  FakeBluez bluez;
  ASSERT_TRUE(bluez.ready());
  add_board(bluez);
  Worker worker;
  expect_working_link(worker, bluez);

  ASSERT_TRUE(bluez.kill_service());
  const auto write = worker.exchange(ble_cmd::SendCommand{"<V"}, "ble_error");
  EXPECT_EQ(error_in(write), "BLE write failed with status: " + kGone);
  const auto connect = worker.exchange(ble_cmd::Connect{kBoard}, "ble_disconnected");
  EXPECT_EQ(names(connect),
            (std::vector<std::string>{"ble_connecting", "ble_error", "ble_disconnected"}));
  EXPECT_EQ(error_in(connect),
            "BLE connect failed: Failed to open BLE device D8:3A:DD:01:02:0F: " + kGone);

  ASSERT_TRUE(bluez.start_service());
  add_board(bluez);
  expect_working_link(worker, bluez);
  EXPECT_EQ(names(worker.exchange(ble_cmd::Disconnect{}, "ble_disconnected")),
            std::vector<std::string>{"ble_disconnected"});
}

TEST(BluezFaults, BlueZRestartingBetweenScansAndDuringAScan) {
  for (const bool during_scan : {false, true}) {
    SCOPED_TRACE(during_scan ? "during a scan" : "between scans");
    FakeBluez bluez;
    ASSERT_TRUE(bluez.ready());
    add_board(bluez);
    Worker worker;
    if (during_scan) {
      const std::size_t from = worker.events().size();
      worker.send(ble_cmd::StartScan{false});
      ASSERT_TRUE(wait_for_list(worker.events(), [](const auto& list) { return !list.empty(); }));
      ASSERT_TRUE(bluez.kill_service());
      // The scan goes on with what it has seen, and ends as usual when stopped.
      const std::size_t killed = worker.events().size();
      ASSERT_TRUE(worker.events().wait_until(has_named("ble_scan_results", killed)));
      worker.send(ble_cmd::StopScan{});
      ASSERT_TRUE(worker.events().wait_until(has_named("ble_scan_finished", from)));
      const auto scan = worker.since(from);
      EXPECT_EQ(error_in(scan), "");
      EXPECT_EQ(names(scan).back(), "ble_scan_finished");
      EXPECT_EQ(last_list(scan), std::vector<BleDeviceInfo>{kBoard});
    } else {
      const auto scan = worker.scan_for_board();
      EXPECT_EQ(error_in(scan), "");
      EXPECT_EQ(last_list(scan), std::vector<BleDeviceInfo>{kBoard});
      ASSERT_TRUE(bluez.kill_service());
    }

    const auto gone = worker.scan_for_board();
    EXPECT_EQ(names(gone),
              (std::vector<std::string>{"ble_scan_started", "ble_error", "ble_scan_finished"}));
    EXPECT_EQ(error_in(gone), "Failed to initialize BLE Advertisement Watcher: " + kGone +
                                  ". BlueZ is not running: is the bluetooth service running? "
                                  "systemctl start bluetooth");

    ASSERT_TRUE(bluez.start_service());
    add_board(bluez);
    const auto back = worker.scan_for_board();
    EXPECT_EQ(error_in(back), "");
    EXPECT_EQ(names(back).back(), "ble_scan_finished");
    EXPECT_EQ(last_list(back), std::vector<BleDeviceInfo>{kBoard});
    expect_working_link(worker, bluez);
  }
}

}  // namespace
}  // namespace lumerith
