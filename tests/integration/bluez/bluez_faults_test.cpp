// The BLE worker over BlueZ when the peripheral vanishes and when BlueZ
// itself goes away and comes back: the right texts, no hang, and the worker
// serving the next command.
#include <gtest/gtest.h>

#include <thread>

#include "ble/ble_worker.h"
#include "ble/bluez/bluez_link.h"
#include "ble_events.h"
#include "fake_bluez_fixture.h"

namespace lumerith {
namespace {

using namespace std::chrono_literals;
using testing::EventRecorder;
using testing::FakeBluez;
using testing::has_named;
using testing::last_list;
using testing::names;
using testing::options;
using testing::wait_for_list;

constexpr const char* kBoardAddress = "D8:3A:DD:01:02:0F";
const std::string kDevicePath = "/org/bluez/hci0/dev_D8_3A_DD_01_02_0F";
const std::string kTx = kDevicePath + "/service0010/char0011";
const std::string kRx = kDevicePath + "/service0010/char0014";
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
  Worker() {
    bluez::BusTimeouts timeouts;
    timeouts.connect = 5000ms;
    timeouts.resolve = 2000ms;
    link_ = make_bluez_ble_link(system_clock(), timeouts);
    auto [sender, receiver] = make_queue<BleCommand>();
    commands_ = std::move(sender);
    thread_ = std::thread([this, r = std::move(receiver)]() mutable {
      run_ble_worker(std::move(r), EventProxy(events_), *link_, system_clock());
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
  std::shared_ptr<EventRecorder> events_ = testing::make_ble_recorder();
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

TEST(BluezFaults, PeripheralVanishingWhileConnected) {
  struct Case {
    const char* control;  // out of range, or forgotten by the stack as well
    std::string write_text;
  };
  const std::vector<Case> cases = {
      {"LoseLink", "BLE write failed with status: Not connected (org.bluez.Error.Failed)"},
      {"RemoveDevice", "BLE write failed with status: Object does not exist at path \xE2\x80\x9C" +
                           kRx + "\xE2\x80\x9D (org.freedesktop.DBus.Error.UnknownMethod)"},
  };
  for (const auto& c : cases) {
    FakeBluez bluez;
    ASSERT_TRUE(bluez.ready());
    add_board(bluez);
    Worker worker;
    expect_working_link(worker, bluez);

    bluez.call(c.control, g_variant_new("(o)", kDevicePath.c_str()));
    const auto failed = worker.exchange(ble_cmd::SendCommand{"<V"}, "ble_error");
    EXPECT_EQ(names(failed), std::vector<std::string>{"ble_error"}) << c.control;
    EXPECT_EQ(error_in(failed), c.write_text) << c.control;
    // The failed mode write is not reported; the disconnect still is.
    worker.send(ble_cmd::SetMode{"voltage"});
    EXPECT_EQ(names(worker.exchange(ble_cmd::Disconnect{}, "ble_disconnected")),
              std::vector<std::string>{"ble_disconnected"})
        << c.control;

    // Back in range, the worker connects again.
    if (std::string(c.control) == "RemoveDevice") add_board(bluez);
    expect_working_link(worker, bluez);
  }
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
