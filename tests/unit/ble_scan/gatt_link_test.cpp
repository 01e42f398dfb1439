/*
 * Runs opening, writing and closing of a GATT connection against FakeGatt, a client that logs its
 * calls in order and fails the ones a test names. A successful subscribe leaves the connection's
 * LineBuffer in the fake, so a test can deliver a notification by hand and find the resulting
 * frame in the EventRecorder. The tests compare the call log, the error texts and whether a
 * handler is still registered, which together show the order of steps and the clean-up after a
 * failure.
 */
#include "ble/gatt_link.h"

#include <gtest/gtest.h>

#include <map>

#include "protocol/measurement_parser.h"
#include "support/event_recorder.h"

namespace lumerith {
namespace {

constexpr const char* kTx = "5e0b7a21-3c94-4f1d-8e62-a7d4c0b19f35";
constexpr const char* kRx = "5e0b7a22-6d18-4b2a-9f07-c3e85a41d276";
constexpr const char* kOther = "00002a00-0000-1000-8000-00805f9b34fb";

class FakeGatt final : public GattClient {
 public:
  // Stands for a live subscription: destroying it is what unsubscribes. It refers back to the
  // fake, which must therefore outlive it.
  struct Sub final : NotifySubscription {
    Sub(FakeGatt& g) : gatt(g) {}
    ~Sub() override {
      gatt.calls.push_back("unsubscribe");
      // Gives up the fake's share of the LineBuffer, so a null handler tells a test that no
      // subscription is left.
      gatt.handler.reset();
    }
    FakeGatt& gatt;
  };

  Result<std::string, GattError> open_device(const BleDeviceInfo& device) override {
    // Logged before the failure check, so a failing call still appears in the log.
    calls.push_back("open " + device.address);
    if (auto f = failure("open")) return Failure{*f};
    return std::string("dev");
  }
  Status<GattError> discover_services(const std::string&) override { return step("discover"); }
  Result<std::vector<GattServiceInfo>, GattError> services(const std::string&) override {
    calls.push_back("services");
    if (auto f = failure("services")) {
      return Failure{*f};
    }
    return service_list;
  }
  Result<std::unique_ptr<NotifySubscription>, GattError> subscribe(
      const std::string& characteristic, std::shared_ptr<LineBuffer> h) override {
    calls.push_back("subscribe " + characteristic);
    if (auto f = failure("subscribe")) {
      return Failure{*f};
    }
    // Reached only when no failure is scripted, so a failed subscribe leaves no handler behind.
    handler = std::move(h);
    return std::unique_ptr<NotifySubscription>(std::make_unique<Sub>(*this));
  }
  Status<GattError> start_notify(const std::string& c) override {
    return step("start_notify " + c);
  }
  void stop_notify(const std::string& c) override { calls.push_back("stop_notify " + c); }
  Status<GattError> write_without_response(const std::string& c,
                                           std::span<const std::uint8_t> bytes) override {
    // Stored before step() decides the outcome, so a write that fails is still counted as
    // attempted.
    writes.emplace_back(bytes.begin(), bytes.end());
    return step("write " + c);
  }
  void close_device(const std::string& d) override { calls.push_back("close " + d); }

  std::optional<GattError> failure(const std::string& call) {
    // Failures are keyed by the first word: "start_notify s2/c2" looks up "start_notify". A call
    // without a space, such as "discover", is used whole, because substr accepts npos as a length.
    const auto word = call.substr(0, call.find(' '));
    const auto it = failures.find(word);
    if (it == failures.end()) return std::nullopt;
    return it->second;
  }
  Status<GattError> step(const std::string& call) {
    calls.push_back(call);
    if (auto f = failure(call)) return Failure{*f};
    return Status<GattError>::success();
  }

  std::vector<GattServiceInfo> service_list;
  // An entry stays in force until the map is replaced, so the named call fails each time it is
  // made.
  std::map<std::string, GattError> failures;
  std::vector<std::string> calls;
  std::vector<std::vector<std::uint8_t>> writes;
  std::shared_ptr<LineBuffer> handler;
};

// The text and the number give the same address; the fake logs the text form when the device is
// opened.
const BleDeviceInfo kBoard{"Tarvoni KX-R9", "D8:3A:DD:01:02:0F", 0xD83ADD01020F, -60, false};

class GattLink : public ::testing::Test {
 protected:
  Result<std::unique_ptr<GattConnection>> open() {
    return open_gatt_connection(gatt, kBoard, EventProxy(recorder), &parse_measurement_line);
  }
  FakeGatt gatt;
  // Shared with the EventProxy handed to the connection, so the test can read events after the
  // connection is closed.
  std::shared_ptr<testing::EventRecorder> recorder = std::make_shared<testing::EventRecorder>();
};

TEST(ParseUuid, CanonicalFormOnly) {
  EXPECT_TRUE(parse_uuid(kTxCharacteristicUuid).ok());
  // Ties the constant used in the fake services to the one the search looks for.
  EXPECT_EQ(parse_uuid(kTx).value(), parse_uuid(kTxCharacteristicUuid).value());
  // Refused are braces, missing dashes, a G among the hex digits and a plus sign where a dash
  // belongs.
  for (const char* bad :
       {"", "{5E0B7A21-3C94-4F1D-8E62-A7D4C0B19F35}", "5E0B7A213C944F1D8E62A7D4C0B19F35",
        "5E0B7A21-3C94-4F1D-8E62-A7D4C0B19F3G", "5E0B7A21+3C94-4F1D-8E62-A7D4C0B19F35"}) {
    EXPECT_FALSE(parse_uuid(bad).ok()) << bad;
  }
}

TEST_F(GattLink, FindsTxInTheFirstServiceHoldingItAndRxFromAnyServiceBefore) {
  // TX occurs in s2 and s3, and s2 wins. RX is kept from s1, although that service has no TX, and
  // the RX in s3 is not used. The malformed UUID in s2 is passed over without failing the open.
  gatt.service_list = {
      {"s1", {{"s1/c1", kRx}, {"s1/c2", kOther}}},
      {"s2", {{"s2/c1", "not a uuid"}, {"s2/c2", kTx}}},
      {"s3", {{"s3/c1", kTx}, {"s3/c2", kRx}}},
  };
  auto opened = open();
  ASSERT_TRUE(opened.ok()) << opened.error();
  const auto& c = *opened.value();
  EXPECT_EQ(c.service, "s2");
  EXPECT_EQ(c.tx, "s2/c2");
  EXPECT_EQ(c.rx, "s1/c1");
  // The handler is registered before notifications are enabled, so it is in place when the first
  // one arrives.
  EXPECT_EQ(gatt.calls, (std::vector<std::string>{"open D8:3A:DD:01:02:0F", "discover", "services",
                                                  "subscribe s2/c2", "start_notify s2/c2"}));
}

TEST_F(GattLink, LaterCharacteristicOfTheSameServiceReplacesAnEarlierOne) {
  // Across services the first TX wins, but within one service the last match does: a gives way to
  // c, and b to d.
  gatt.service_list = {{"s1", {{"a", kTx}, {"b", kRx}, {"c", kTx}, {"d", kRx}}}};
  auto opened = open();
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened.value()->tx, "c");
  EXPECT_EQ(opened.value()->rx, "d");
}

TEST_F(GattLink, NotificationsBecomeFramesUntilClosed) {
  gatt.service_list = {{"s1", {{"tx", kTx}, {"rx", kRx}}}};
  auto opened = open();
  ASSERT_TRUE(opened.ok());
  const std::string text = "V: 3.30 V\r\n";
  // Eleven bytes go in, ending in CR LF, and one frame must come out.
  gatt.handler->on_notification(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  ASSERT_EQ(recorder->names(), std::vector<std::string>{"ble_frame"});
  close_gatt(gatt, std::move(opened).value());
  EXPECT_EQ(gatt.handler, nullptr);
  // Closing undoes opening in reverse: the handler goes first, then notifications are switched
  // off, and the device is closed last.
  const std::vector<std::string> tail(gatt.calls.end() - 3, gatt.calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"unsubscribe", "stop_notify tx", "close dev"}));
}

TEST_F(GattLink, OpenFailuresGiveTheirTextsAndLeaveNothingBehind) {
  struct Case {
    std::string failing;
    GattError error;
    std::vector<GattServiceInfo> services;
    std::string text;
    // False only for the failed open, where there is no device to close; later failures must close
    // it as their last call.
    bool closed;
  };
  const std::vector<GattServiceInfo> bridge = {{"s1", {{"tx", kTx}, {"rx", kRx}}}};
  const GattError refused{CallFailure::Refused, "Not permitted (org.bluez.Error.NotPermitted)"};
  const GattError no_answer{CallFailure::NoAnswer,
                            "Timeout was reached (org.freedesktop.DBus.Error.Timeout)"};
  const GattError not_sent{CallFailure::NotSent,
                           "The connection is closed (org.freedesktop.DBus.Error.Disconnected)"};
  // The kind of failure picks the text as well as the failing call. For start_notify, Refused,
  // NoAnswer and NotSent each have their own wording. For discover, Refused and NoAnswer share a
  // fixed text that leaves out the client's message, while NotSent includes it. The case without a
  // scripted failure offers services that hold no TX.
  const std::vector<Case> cases = {
      {"open",
       {CallFailure::Refused, "Device not found"},
       bridge,
       "Failed to open BLE device D8:3A:DD:01:02:0F: Device not found",
       false},
      {"discover", refused, bridge, "GATT service discovery failed (Device unreachable)", true},
      {"discover", no_answer, bridge, "GATT service discovery failed (Device unreachable)", true},
      {"discover", not_sent, bridge,
       "Failed to query GATT services: The connection is closed "
       "(org.freedesktop.DBus.Error.Disconnected)",
       true},
      {"services", refused, bridge,
       "Failed to get services list: Not permitted (org.bluez.Error.NotPermitted)", true},
      {"",
       {},
       {{"s1", {{"rx", kRx}}}, {"s2", {{"x", kOther}}}},
       "Tarvoni Relaylink TX characteristic (5E0B7A21-3C94-...) not found on device.",
       true},
      {"subscribe", refused, bridge,
       "Failed to register notification handler: Not permitted (org.bluez.Error.NotPermitted)",
       true},
      {"start_notify", refused, bridge,
       "Failed to enable BLE notifications: Not permitted (org.bluez.Error.NotPermitted)", true},
      {"start_notify", no_answer, bridge,
       "Write CCCD join failed: Timeout was reached (org.freedesktop.DBus.Error.Timeout)", true},
      {"start_notify", not_sent, bridge,
       "Write CCCD async failed: The connection is closed "
       "(org.freedesktop.DBus.Error.Disconnected)",
       true},
  };
  for (const auto& c : cases) {
    // A new fake for each case, so that neither the call log nor a scripted failure carries over.
    gatt = FakeGatt{};
    gatt.service_list = c.services;
    if (!c.failing.empty()) gatt.failures = {{c.failing, c.error}};
    auto opened = open();
    ASSERT_FALSE(opened.ok()) << c.text;
    EXPECT_EQ(opened.error(), c.text);
    // Compares two booleans: after a failed open the last call is the open itself, so the left
    // side is false as well.
    EXPECT_EQ(gatt.calls.back() == "close dev", c.closed) << c.text;
    EXPECT_EQ(gatt.handler, nullptr) << c.text;  // no handler left registered
  }
}

TEST_F(GattLink, WritesGoOutWholeInOneCall) {
  gatt.service_list = {{"s1", {{"tx", kTx}, {"rx", kRx}}}};
  auto opened = open();
  ASSERT_TRUE(opened.ok());
  // More than the 20 bytes that fit one write at the default ATT MTU of 23, so splitting to that
  // size would show up as two writes.
  const std::vector<std::uint8_t> forty(40, 0x41);
  EXPECT_TRUE(write_gatt(gatt, *opened.value(), forty).ok());
  EXPECT_EQ(gatt.writes, std::vector<std::vector<std::uint8_t>>{forty});
  EXPECT_EQ(gatt.calls.back(), "write rx");
}

TEST_F(GattLink, WriteFailures) {
  struct Case {
    bool has_rx;
    std::optional<GattError> error;
    std::string text;
  };
  const std::vector<Case> cases = {
      {false, std::nullopt, "BLE RX characteristic is not available on this device."},
      {true, GattError{CallFailure::NotSent, "closed (x)"}, "BLE write error: closed (x)"},
      {true, GattError{CallFailure::NoAnswer, "timeout (x)"}, "BLE write join failed: timeout (x)"},
      {true, GattError{CallFailure::Refused, "Not connected (org.bluez.Error.Failed)"},
       "BLE write failed with status: Not connected (org.bluez.Error.Failed)"},
  };
  for (const auto& c : cases) {
    gatt = FakeGatt{};
    gatt.service_list = {{"s1", {{"tx", kTx}}}};
    // A device with TX alone still opens; the lack of RX is reported only when something is
    // written.
    if (c.has_rx) gatt.service_list[0].characteristics.push_back({"rx", kRx});
    auto opened = open();
    ASSERT_TRUE(opened.ok());
    if (c.error) gatt.failures = {{"write", *c.error}};
    const std::vector<std::uint8_t> payload = {0x3C, 0x56, 0x0A, 0x0D};
    const auto written = write_gatt(gatt, *opened.value(), payload);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), c.text);
    // Without RX the client is not called at all; with RX the failed write is tried once and not
    // repeated.
    EXPECT_EQ(gatt.writes.size(), c.has_rx ? 1u : 0u);
    close_gatt(gatt, std::move(opened).value());
  }
}

}  // namespace
}  // namespace lumerith
