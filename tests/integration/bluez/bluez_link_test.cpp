/*
 * Exercises the BlueZ-backed link without the BLE worker: scanning, opening, notifications, writes
 * and closing, against the fake stack on its bus. Scan tests run the blocking run_scan on a thread
 * of its own, steer it through a command queue and read what it posted to a recorder. Connection
 * tests call the link from the test thread through a fixture that adds a device with a chosen
 * profile and fault. Results are judged from two sides: recorded events and returned errors show
 * what the program is told, the fake's call and write logs show what the stack was asked. The fake
 * must be up before a link is used, and reading its call log empties it.
 */
#include "ble/bluez/bluez_link.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <thread>

#include "ble_events.h"
#include "fake_bluez_fixture.h"
#include "spine/event_json.h"

namespace lumerith {
namespace {

using namespace std::chrono_literals;
using testing::EventRecorder;
using testing::FakeBluez;
using testing::frames;
using testing::kBoardAddress;
using testing::kDevicePath;
using testing::kRx;
using testing::kTx;
using testing::last_list;
using testing::options;
using testing::wait_for_list;

// The first exact match wins; null when the name is not listed. The pointer goes into `list`, so
// it is good only while that vector lives unchanged.
const BleDeviceInfo* find(const std::vector<BleDeviceInfo>& list, const std::string& name) {
  for (const auto& d : list) {
    if (d.name == name) return &d;
  }
  return nullptr;
}

// Keeps the order of the list, so comparing the result also checks the sorting.
std::vector<std::string> names_of(const std::vector<BleDeviceInfo>& list) {
  std::vector<std::string> names;
  for (const auto& d : list) names.push_back(d.name);
  return names;
}

// The fake resolves services 30 ms after Connect, well inside the 500 ms here; the never_resolves
// case has to sit out the whole wait, which is why it is kept short.
bluez::BusTimeouts test_timeouts() {
  bluez::BusTimeouts t;
  t.connect = 5000ms;
  t.resolve = 500ms;
  return t;
}

// One scan on its own thread, as the worker would run it.
class Scan {
 public:
  // The thread starts in the constructor body, when all members, returned_ included, exist. The
  // lambda owns the receiving end and is mutable because run_scan works on it. `link` is held by
  // reference and has to outlive this object.
  Scan(BleLink& link, bool filter) : sink_(testing::make_ble_recorder()) {
    auto [sender, receiver] = make_queue<BleCommand>();
    sender_ = std::move(sender);
    thread_ = std::thread([this, &link, filter, r = std::move(receiver)]() mutable {
      returned_ = link.run_scan(r, EventProxy(sink_), filter);
    });
  }
  // Joins without sending a stop, so a test that leaves early waits here until run_scan returns by
  // itself. Without the join, destroying a running std::thread would end the process.
  ~Scan() { finish(); }
  EventRecorder& events() { return *sink_; }
  void send(BleCommand command) { sender_.send(std::move(command)); }
  // returned_ is written on the scan thread, and the join is what orders that write before this
  // read. A second call finds nothing to join and gives the same value, which the destructor
  // relies on.
  std::optional<BleCommand> finish() {
    if (thread_.joinable()) thread_.join();
    return returned_;
  }

 private:
  std::shared_ptr<EventRecorder> sink_;
  Sender<BleCommand> sender_;
  std::thread thread_;
  // The command that cut the scan short and is left for the caller to carry out; empty after a
  // StopScan or when the scan ran to its end.
  std::optional<BleCommand> returned_;
};

TEST(BluezScan, NothingAroundGivesEmptyListsForFiveSecondsThenTheFinalOne) {
  FakeBluez bluez;
  ASSERT_TRUE(bluez.ready());
  auto link = make_bluez_ble_link(system_clock(), test_timeouts());
  Scan scan(*link, true);
  EXPECT_FALSE(scan.finish().has_value());
  const auto names = scan.events().names();
  // Four is the least that can come: started, one periodic list, the final list, finished.
  ASSERT_GE(names.size(), 4u);
  EXPECT_EQ(names.front(), "ble_scan_started");
  EXPECT_EQ(names.back(), "ble_scan_finished");
  const auto lists = std::count(names.begin(), names.end(), "ble_scan_results");
  EXPECT_GE(lists, 2);  // at least one periodic list and the final one
  EXPECT_LE(lists, 9);
  // Started and finished are the two events besides the lists, so an error or a stray event would
  // break the sum.
  EXPECT_EQ(lists + 2, static_cast<long>(names.size()));
  for (const auto& e : scan.events().events()) {
    if (const auto* r = std::get_if<BleScanResults>(&e)) {
      EXPECT_TRUE(r->devices.empty());
    }
  }
  // The whole log in order: the filter is set before discovery starts, and discovery is stopped
  // even though no command asked for it. The fake does not log object lookups, so none show here.
  EXPECT_EQ(bluez.calls(), (std::vector<std::string>{
                               "SetDiscoveryFilter {'Transport': <'le'>, 'DuplicateData': <true>}",
                               "StartDiscovery", "StopDiscovery"}));
}

// Runs two scans on one link. Changes reach the link as bus signals and show up in a later list,
// so each step waits for a list that proves it instead of looking once.
TEST(BluezScan, DevicesNamesAndSignalStrengthFollowTheStackWhileScanning) {
  FakeBluez bluez;
  ASSERT_TRUE(bluez.ready());
  // Known from earlier, not advertising now: never listed.
  bluez.add_device("11:11:11:11:11:11", options({{"Name", g_variant_new_string("Tarvoni Stale")}}));
  auto link = make_bluez_ble_link(system_clock(), test_timeouts());
  {
    Scan scan(*link, false);
    // The first list comes once discovery runs.
    ASSERT_TRUE(wait_for_list(scan.events(), [](const auto&) { return true; }));
    // No Name is given, and the fake sets Alias to the address; the list has to show the
    // placeholder, not that alias.
    const auto a = bluez.add_device(kBoardAddress, options({{"RSSI", g_variant_new_int16(-80)}}));
    ASSERT_TRUE(wait_for_list(scan.events(), [](const auto& list) {
      const auto* d = find(list, "Unnamed device");
      return d && d->rssi == -80;
    }));
    // Both properties travel in one signal. The raw address is the six address bytes read as one
    // number: D8:3A:DD:01:02:0F gives 0xD83ADD01020F.
    bluez.set_device(a, options({{"Name", g_variant_new_string("Tarvoni KX")},
                                 {"RSSI", g_variant_new_int16(-60)}}));
    ASSERT_TRUE(wait_for_list(scan.events(), [](const auto& list) {
      const auto* d = find(list, "Tarvoni KX");
      return d && d->rssi == -60 && d->address == kBoardAddress && d->raw_address == 0xD83ADD01020F;
    }));
    // No wait follows this change. Signals of one sender arrive in order, so once the device added
    // last is listed, this strength has been taken in too.
    bluez.set_device(a, options({{"RSSI", g_variant_new_int16(-52)}}));
    bluez.add_device("22:22:22:22:22:01", options({{"Name", g_variant_new_string("beta")},
                                                   {"RSSI", g_variant_new_int16(-40)}}));
    bluez.add_device("22:22:22:22:22:02", options({{"Name", g_variant_new_string("Alpha")},
                                                   {"RSSI", g_variant_new_int16(-41)}}));
    bluez.add_device("22:22:22:22:22:03", options({{"Name", g_variant_new_string("alpha2")},
                                                   {"RSSI", g_variant_new_int16(-42)}}));
    const auto late =
        bluez.add_device("33:33:33:33:33:33", options({{"RSSI", g_variant_new_int16(-70)}}));
    ASSERT_TRUE(wait_for_list(scan.events(), [](const auto& list) { return list.size() == 5; }));
    // Sorting ignores case. By plain byte order the capitals would come first: Alpha, Tarvoni KX,
    // Unnamed device, alpha2, beta.
    EXPECT_EQ(
        names_of(last_list(scan.events().events())),
        (std::vector<std::string>{"Alpha", "alpha2", "beta", "Tarvoni KX", "Unnamed device"}));
    EXPECT_EQ(find(last_list(scan.events().events()), "Tarvoni KX")->rssi, -52);
    // The stack learns this name without a signal: only the lookup after the scan finds it.
    bluez.set_device(late, options({{"Name", g_variant_new_string("Tarvoni Late")}}), false);
    // The scan uses up a StopScan itself, so nothing is handed back. The final list is posted
    // before the finished event and carries the name found by the lookup.
    scan.send(ble_cmd::StopScan{});
    EXPECT_FALSE(scan.finish().has_value());
    EXPECT_EQ(scan.events().names().back(), "ble_scan_finished");
    EXPECT_EQ(names_of(last_list(scan.events().events())),
              (std::vector<std::string>{"Alpha", "alpha2", "beta", "Tarvoni KX", "Tarvoni Late"}));
  }
  {
    // A new scan starts empty; with the filter only the maker's boards show.
    Scan scan(*link, true);
    // The first list comes once discovery runs.
    ASSERT_TRUE(wait_for_list(scan.events(), [](const auto&) { return true; }));
    // The foreign device is heard first, so by the time the board is listed the link has already
    // seen the other one and left it out. Both paths exist since the first scan; their strengths
    // were dropped when it stopped.
    for (const char* path :
         {"/org/bluez/hci0/dev_22_22_22_22_22_02", "/org/bluez/hci0/dev_D8_3A_DD_01_02_0F"}) {
      bluez.set_device(path, options({{"RSSI", g_variant_new_int16(-45)}}));
    }
    ASSERT_TRUE(wait_for_list(scan.events(), [](const auto& list) { return !list.empty(); }));
    const BleDeviceInfo board{"Tarvoni KX", kBoardAddress, 0xD83ADD01020F, -45, false};
    // Connect ends a scan as a stop does, but it is returned, because opening the connection is
    // the caller's job.
    scan.send(ble_cmd::Connect{board});
    EXPECT_EQ(scan.finish(), BleCommand(ble_cmd::Connect{board}));
    EXPECT_EQ(scan.events().names().back(), "ble_scan_finished");
    EXPECT_EQ(last_list(scan.events().events()), std::vector<BleDeviceInfo>{board});
  }
}

// Each text is the system's, followed by what a user can do about it.
TEST(BluezScan, StartUpFailuresAreReportedWithTheSystemTextAndWhatToDo) {
  // One way to fail, given as the fake's command line and the bus to use, with the full text
  // expected for it.
  struct Case {
    std::string what;
    std::vector<std::string> args;
    // False leaves the bus without a BlueZ on it.
    bool service;
    std::string bus_address;  // empty: the private bus
    std::string text;
  };
  const std::string kNotStarted = "BLE scan failed to start (Check if Bluetooth is ON): ";
  const std::string kNoWatcher = "Failed to initialize BLE Advertisement Watcher: ";
  const std::string kBlocked =
      "The Bluetooth adapter is blocked by rfkill: rfkill unblock bluetooth (a hardware switch or "
      "key has to be turned on by hand)";
  // Failures before discovery is asked for (bus, service, adapter, no answer) carry the kNoWatcher
  // prefix; an error answered by StartDiscovery carries kNotStarted. NotReady is the same for an
  // adapter that is off and one that is blocked, so PowerState has to tell them apart, and without
  // it both remedies are offered.
  const std::vector<Case> cases = {
      {"no bus",
       {},
       false,
       "unix:path=/nonexistent/lumerith-bus",
       kNoWatcher +
           "Could not connect: No such file or directory "
           "(org.freedesktop.DBus.Error.FileNotFound). The D-Bus system bus is not reachable: is "
           "the dbus service running? systemctl start dbus"},
      {"BlueZ not running",
       {},
       false,
       "",
       kNoWatcher +
           "Name \"org.bluez\" does not exist (org.freedesktop.DBus.Error.NameHasNoOwner). BlueZ "
           "is not running: is the bluetooth service running? systemctl start bluetooth"},
      {"no adapter",
       {"--no-adapter"},
       true,
       "",
       kNoWatcher +
           "No Bluetooth adapter found. Plug in a Bluetooth adapter or check that its driver is "
           "loaded: bluetoothctl list shows the adapters BlueZ knows"},
      {"powered off",
       {"--powered-off"},
       true,
       "",
       kNotStarted + "Resource Not Ready (org.bluez.Error.NotReady). The Bluetooth adapter is off: "
                     "bluetoothctl power on"},
      {"blocked by rfkill",
       {"--rfkill-blocked"},
       true,
       "",
       kNotStarted + "Resource Not Ready (org.bluez.Error.NotReady). " + kBlocked},
      {"off, and BlueZ does not tell why",
       {"--powered-off", "--no-power-state"},
       true,
       "",
       kNotStarted +
           "Resource Not Ready (org.bluez.Error.NotReady). The Bluetooth adapter is off or blocked "
           "by rfkill: bluetoothctl power on, or rfkill unblock bluetooth if it is blocked"},
      {"blocked by rfkill while discovery starts",
       {"--discovery-error=org.bluez.Error.Failed:Blocked through rfkill"},
       true,
       "",
       kNotStarted + "Blocked through rfkill (org.bluez.Error.Failed). " + kBlocked},
      {"nothing to suggest",
       {"--discovery-error=org.bluez.Error.InProgress:Operation already in progress"},
       true,
       "",
       kNotStarted + "Operation already in progress (org.bluez.Error.InProgress)"},
      {"silent",
       {},
       true,
       "",
       kNoWatcher +
           "Timeout was reached (org.freedesktop.DBus.Error.Timeout). BlueZ does not answer: "
           "systemctl restart bluetooth"},
  };
  for (const auto& c : cases) {
    FakeBluez bluez(c.args, c.service);
    // The control interface still answers while the fake is silent; the calls of the link do not
    // get an answer.
    if (c.what == "silent") bluez.call("SetSilent", g_variant_new("(b)", TRUE));
    // Done after the fake is set up and before the link is made, so that the link meets this
    // address and not the private bus.
    if (!c.bus_address.empty()) setenv("DBUS_SYSTEM_BUS_ADDRESS", c.bus_address.c_str(), 1);
    auto link = make_bluez_ble_link(system_clock(), test_timeouts());
    Scan scan(*link, true);
    EXPECT_FALSE(scan.finish().has_value()) << c.what;
    const auto events = scan.events().events();
    // Fatal on a mismatch, because events[1] is read next. Even a scan that could not start is
    // bracketed by started and finished.
    ASSERT_EQ(scan.events().names(),
              (std::vector<std::string>{"ble_scan_started", "ble_error", "ble_scan_finished"}))
        << c.what;
    EXPECT_EQ(std::get<BleError>(events[1]).message, c.text) << c.what;
  }
}

TEST(BluezErrors, TheErrorNameIsReadFromTheEndOfTheSystemText) {
  // Parentheses alone do not make an error name: "(quoted)" stands in mid-text and "(Device
  // unreachable)" is plain words, so the one is passed over and the other gives an empty name.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Resource Not Ready (org.bluez.Error.NotReady)", "org.bluez.Error.NotReady"},
      {"Object does not exist at path (quoted) \xE2\x80\x9C/org/bluez\xE2\x80\x9D "
       "(org.freedesktop.DBus.Error.UnknownMethod)",
       "org.freedesktop.DBus.Error.UnknownMethod"},
      {"No Bluetooth adapter found", ""},
      {"GATT service discovery failed (Device unreachable)", ""},
      {"", ""},
  };
  for (const auto& [text, name] : cases) EXPECT_EQ(bluez::error_name_in(text), name) << text;
}

// Opens connections without a scan before them. Each test picks the services the device shows and
// the fault it has.
class BluezGatt : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running against a fake that did not come up.
  void SetUp() override { ASSERT_TRUE(bluez.ready()); }
  // Adds the device afresh, so its path must be free: a test that connects again has to remove the
  // device first.
  Result<std::unique_ptr<BleConnection>> connect(const char* profile, const char* behaviour = "") {
    bluez.add_device(kBoardAddress, options({{"Name", g_variant_new_string("Tarvoni KX-R9")},
                                             {"Profile", g_variant_new_string(profile)},
                                             {"Behaviour", g_variant_new_string(behaviour)}}));
    return link->open_connection(board, EventProxy(events));
  }
  // Borrows the characters of `s`; a temporary string lasts just long enough for the call it is
  // passed to.
  static std::span<const std::uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
  }

  // Members are built in this order and destroyed in reverse, so the fake is there before the link
  // is made and goes after it.
  FakeBluez bluez;
  std::unique_ptr<BleLink> link = make_bluez_ble_link(system_clock(), test_timeouts());
  std::shared_ptr<EventRecorder> events = testing::make_ble_recorder();
  const BleDeviceInfo board{"Tarvoni KX-R9", kBoardAddress, 0xD83ADD01020F, -50, false};
};

TEST_F(BluezGatt, NotifiedTextBecomesFramesAndWritesGoOutWhole) {
  auto connection = connect("bridge");
  ASSERT_TRUE(connection.ok()) << connection.error();
  const auto calls = bluez.calls();
  // Opening subscribes to TX before it returns, so lines sent from now on are not missed.
  EXPECT_EQ(calls, (std::vector<std::string>{"Connect " + kDevicePath, "StartNotify " + kTx}));

  // Pieces cut across lines. "V: 3.3" and "0 V" join into one frame; each CR ends a line, and the
  // LF arriving alone must not add an empty frame; "I: 4.8" has no terminator and gives none. That
  // leaves three frames.
  for (const char* piece : {"V: 3.3", "0 V\r\n", "R: 100 Ohm\rR: 200 Ohm\r", "\n", "I: 4.8"}) {
    bluez.notify(kTx, piece);
  }
  ASSERT_TRUE(events->wait_for<BleFrame>(3));
  EXPECT_EQ(frames(*events), (std::vector<std::string>{"V: 3.30 V", "R: 100 Ohm", "R: 200 Ohm"}));
  const auto first = std::get<BleFrame>(events->events()[0]);
  ASSERT_EQ(first.parsed.size(), 1u);
  EXPECT_EQ(first.parsed[0].mode, "voltage");

  // Forty bytes exceed the 20 that fit one write at the smallest ATT MTU of 23, so this shows that
  // the link leaves the payload in one piece.
  const std::string forty(40, 'x');
  for (const std::string& payload : {std::string("<V\n\r"), forty}) {
    EXPECT_TRUE(link->write_to_board(*connection.value(), bytes(payload)).ok());
  }
  EXPECT_EQ(bluez.take_writes(kRx), (std::vector<std::pair<std::string, std::string>>{
                                        {"<V\n\r", "command"}, {forty, "command"}}));

  link->close_connection(std::move(connection).value());
  // StopNotify is sent without waiting; Disconnect is waited for, so it is seen once that is.
  const auto closing = bluez.calls();
  EXPECT_NE(std::find(closing.begin(), closing.end(), "StopNotify " + kTx), closing.end());
  EXPECT_EQ(closing.back(), "Disconnect " + kDevicePath);
}

TEST_F(BluezGatt, RxFromAnEarlierServiceWhenTxIsInALaterOne) {
  auto connection = connect("tx_second");
  ASSERT_TRUE(connection.ok()) << connection.error();
  // RX sits in service0010 and TX in service0020, both under the same service UUID. A search that
  // kept to the service holding TX would not find RX.
  EXPECT_EQ(bluez.calls().back(), "StartNotify " + kDevicePath + "/service0020/char0021");
  EXPECT_TRUE(link->write_to_board(*connection.value(), bytes("<R\n\r")).ok());
  EXPECT_EQ(bluez.take_writes(kDevicePath + "/service0010/char0011").size(), 1u);
  link->close_connection(std::move(connection).value());
}

TEST_F(BluezGatt, WithoutRxWritesFailButNotificationsArrive) {
  auto connection = connect("no_rx");
  ASSERT_TRUE(connection.ok()) << connection.error();
  // A missing RX does not fail the opening. It is reported at the first write, in the link's own
  // words, without a D-Bus error name.
  const auto written = link->write_to_board(*connection.value(), bytes("<V\n\r"));
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "BLE RX characteristic is not available on this device.");
  bluez.notify(kTx, "C: 47.00 nF\n");
  ASSERT_TRUE(events->wait_for<BleFrame>(1));
  EXPECT_EQ(frames(*events), std::vector<std::string>{"C: 47.00 nF"});
  link->close_connection(std::move(connection).value());
}

TEST_F(BluezGatt, OpenFailuresGiveTheirTextsAndCloseTheDevice) {
  struct Case {
    const char* profile;
    const char* behaviour;
    std::string text;
  };
  // "unreachable" refuses Connect at once, while "never_resolves" accepts it and lets the resolve
  // timeout run out; both end in the same text.
  const std::vector<Case> cases = {
      {"no_tx", "", "Tarvoni Relaylink TX characteristic (5E0B7A21-3C94-...) not found on device."},
      {"bridge", "notify_refused",
       "Failed to enable BLE notifications: Notify not permitted (org.bluez.Error.NotPermitted)"},
      {"bridge", "unreachable", "GATT service discovery failed (Device unreachable)"},
      {"bridge", "never_resolves", "GATT service discovery failed (Device unreachable)"},
  };
  for (const auto& c : cases) {
    auto connection = connect(c.profile, c.behaviour);
    ASSERT_FALSE(connection.ok()) << c.text;
    EXPECT_EQ(connection.error(), c.text);
    const auto calls = bluez.calls();
    // Disconnect is sent after each failed opening, even when Connect itself was refused, so no
    // half-open device is left behind.
    EXPECT_EQ(calls.back(), "Disconnect " + kDevicePath) << c.text;
    // Frees the path for the next round; after the last round it also leaves the board unknown for
    // the check below.
    bluez.call("RemoveDevice", g_variant_new("(o)", kDevicePath.c_str()));
  }
  // A device the stack does not know.
  auto unknown = link->open_connection(board, EventProxy(events));
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "Failed to open BLE device D8:3A:DD:01:02:0F: Device not found");
  // An opening that fails tells its caller through the result alone and posts no event.
  EXPECT_TRUE(events->events().empty());
}

TEST_F(BluezGatt, PeripheralVanishingWhileConnectedMakesWritesFail) {
  auto connection = connect("bridge");
  ASSERT_TRUE(connection.ok()) << connection.error();
  bluez.call("RemoveDevice", g_variant_new("(o)", kDevicePath.c_str()));
  const auto written = link->write_to_board(*connection.value(), bytes("<V\n\r"));
  ASSERT_FALSE(written.ok());
  // Checks the prefix only, since what follows is the system's text for an object that is gone.
  EXPECT_EQ(written.error().rfind("BLE write failed with status: ", 0), 0u) << written.error();
  // Closing has to return although the device to disconnect no longer exists.
  link->close_connection(std::move(connection).value());
  EXPECT_TRUE(frames(*events).empty());
}

}  // namespace
}  // namespace lumerith
