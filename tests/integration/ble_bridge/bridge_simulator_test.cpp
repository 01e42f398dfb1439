/*
 * Runs the bridge program as a child process and takes its simulated meter through one session:
 * connect, readings, two mode changes, disconnect and exit. Commands go in as lines of JSON, and a
 * small wrapper reads the output line by line, passing on the BLE events and keeping the exact
 * text of the last one. That lets the test compare some answers byte for byte and others as parsed
 * JSON. The steps share one output stream, so each check starts where the previous one stopped
 * reading.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using SteadyClock = std::chrono::steady_clock;

constexpr auto kEventDeadline = 10s;

// The two addresses must agree: raw_address is the address's six bytes read as one number,
// 0xAABBCC112233 = 187723559281203. The text is pasted into the connect command and expected back
// unchanged, so key order and spacing count too.
const char* const kSimulatorRecord =
    R"json({"name":"Tarvoni KX-R9 (Demo Simulator)","address":"AA:BB:CC:11:22:33",)json"
    R"json("raw_address":187723559281203,"rssi":-46,"is_sim":true})json";

// The bridge as a child process: page commands to its stdin, events from its stdout.
class Bridge {
 public:
  bool started() const { return child_.started(); }
  // The exact text of the event that next_ble_event returned last.
  const std::string& last_line() const { return last_line_; }

  bool send(const std::string& line) { return child_.write_line(line); }

  void close_input() { child_.close_stdin(); }

  // The next line of output, or nothing at end of output or after the deadline.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = kEventDeadline) {
    return child_.read_line(timeout);
  }

  // The next BLE event; the serial worker's events are skipped.
  std::optional<Json> next_ble_event() {
    // Each line gets a fresh deadline, so skipped events extend the total wait. Parsing reports
    // bad JSON as a discarded value instead of throwing, which lets the failure show the line.
    while (auto line = read_line()) {
      Json event = Json::parse(*line, nullptr, false);
      if (event.is_discarded()) {
        ADD_FAILURE() << "not JSON: " << *line;
        return std::nullopt;
      }
      if (event.value("event", "").starts_with("ble_")) {
        last_line_ = *line;
        return event;
      }
    }
    return std::nullopt;
  }

  // Skips BLE events (readings may come first) up to the named one.
  std::optional<Json> skip_to(const std::string& name) {
    while (auto event = next_ble_event()) {
      if ((*event)["event"] == name) return event;
      // Readings may still arrive before the answer. Anything else fails the test, but the loop
      // reads on so that later events are reported as well.
      if ((*event)["event"] != "ble_frame") {
        ADD_FAILURE() << "unexpected while waiting for " << name << ": " << event->dump();
      }
    }
    return std::nullopt;
  }

  std::optional<int> exit_status(std::chrono::milliseconds timeout) {
    return child_.wait_exit(timeout);
  }

 private:
  lumerith::testing::ChildProcess child_{std::vector<std::string>{LUMERITH_BRIDGE_PATH}};
  std::string last_line_;
};

// "HH:MM:SS.mmm" as milliseconds since midnight.
long long timestamp_ms(const std::string& t) {
  // The fixed positions below rely on this length. For example, "01:02:03.004" gives ((1 * 60 + 2)
  // * 60 + 3) * 1000 + 4 = 3723004.
  if (t.size() != 12) return -1;
  return ((std::stoll(t.substr(0, 2)) * 60 + std::stoll(t.substr(3, 2))) * 60 +
          std::stoll(t.substr(6, 2))) *
             1000 +
         std::stoll(t.substr(9, 3));
}

long long gap_ms(const Json& earlier, const Json& later) {
  long long gap = timestamp_ms(later["payload"]["timestamp"].get<std::string>()) -
                  timestamp_ms(earlier["payload"]["timestamp"].get<std::string>());
  // From 23:59:59.900 to 00:00:00.900 the difference is -86399000; adding a day's 86400000 gives
  // 1000.
  return gap < 0 ? gap + 24LL * 3600 * 1000 : gap;  // past midnight
}

TEST(BridgeSimulator, ConnectStreamFollowModesAndDisconnect) {
  Bridge bridge;
  ASSERT_TRUE(bridge.started());

  // Taken before the command is written, so the 350 ms minimum below covers the whole connection.
  const auto sent_at = SteadyClock::now();
  ASSERT_TRUE(
      bridge.send(std::string(R"({"action":"connect","device":)") + kSimulatorRecord + "}"));
  auto connecting = bridge.next_ble_event();
  ASSERT_TRUE(connecting);
  EXPECT_EQ(bridge.last_line(),
            R"json({"event":"ble_connecting","payload":"Tarvoni KX-R9 (Demo Simulator)"})json");
  auto connected = bridge.next_ble_event();
  ASSERT_TRUE(connected);
  EXPECT_GE(SteadyClock::now() - sent_at, 350ms);
  EXPECT_EQ(bridge.last_line(),
            std::string(R"({"event":"ble_connected","payload":)") + kSimulatorRecord + "}");

  auto first = bridge.next_ble_event();
  ASSERT_TRUE(first);
  // The timestamp can't be predicted, so it is copied from the event itself. The normalized value
  // is computed here as 3093.88 / 5000 = 0.618776. Comparing parsed JSON makes key order
  // irrelevant.
  EXPECT_EQ(*first, Json::parse(R"({"event":"ble_frame","payload":{"raw":"R: 3093.88 Ohm",
      "timestamp":)" + (*first)["payload"]["timestamp"].dump() +
                                R"(,
      "parsed":[{"mode":"resistance","value":3093.88,"raw_value_str":"3093.88","unit":"Ohm",
                 "is_open":false,"normalized":)" +
                                Json(3093.88 / 5000.0).dump() + "}]}}"));
  auto second = bridge.next_ble_event();
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["payload"]["raw"], "R: 3322.38 Ohm");
  // Measured between the bridge's own timestamps, so a delay in reading the pipe doesn't count.
  const long long gap = gap_ms(*first, *second);
  EXPECT_GE(gap, 950);
  EXPECT_LT(gap, 5000);

  ASSERT_TRUE(bridge.send(R"({"action":"set_mode","mode":"voltage"})"));
  auto tx = bridge.skip_to("ble_tx");
  ASSERT_TRUE(tx);
  EXPECT_EQ((*tx)["payload"]["payload"], "<V");
  // No skipping here: the first BLE event after the ble_tx must already be a reading in the new
  // mode.
  auto voltage = bridge.next_ble_event();
  ASSERT_TRUE(voltage);
  EXPECT_EQ((*voltage)["event"], "ble_frame");
  const std::string voltage_line = (*voltage)["payload"]["raw"];
  EXPECT_TRUE(voltage_line.starts_with("V: ") && voltage_line.ends_with(" V")) << voltage_line;
  EXPECT_EQ((*voltage)["payload"]["parsed"][0]["mode"], "voltage");

  // In the raw literal \r\n stays a JSON escape, so the command remains one line. The ble_tx shows
  // the payload without the space and line ending around it.
  ASSERT_TRUE(bridge.send(R"({"action":"send_command","payload":" <C\r\n"})"));
  tx = bridge.skip_to("ble_tx");
  ASSERT_TRUE(tx);
  EXPECT_EQ((*tx)["payload"]["payload"], "<C");
  auto capacitance = bridge.next_ble_event();
  ASSERT_TRUE(capacitance);
  const std::string capacitance_line = (*capacitance)["payload"]["raw"];
  EXPECT_TRUE(capacitance_line.starts_with("C: ") && capacitance_line.ends_with(" nF"))
      << capacitance_line;
  EXPECT_EQ((*capacitance)["payload"]["parsed"][0]["unit"], "nF");

  ASSERT_TRUE(bridge.send(R"({"action":"disconnect"})"));
  ASSERT_TRUE(bridge.skip_to("ble_disconnected"));

  // Listen past one step interval: a stopped simulator posts nothing more
  // (its session's end aside).
  const auto link_event = [](const std::string& line) {
    return line.find(R"("event":"session_ended")") == std::string::npos;
  };
  // Reads every line, not just BLE events. The 1500 ms restarts with each line and exceeds the
  // roughly one-second gap between readings, so a simulator still running would show up.
  while (auto line = bridge.read_line(1500ms)) {
    if (link_event(*line)) ADD_FAILURE() << "after disconnect: " << *line;
  }
  bridge.close_input();
  while (auto line = bridge.read_line()) {
    if (link_event(*line)) ADD_FAILURE() << "after end of input: " << *line;
  }
  EXPECT_EQ(bridge.exit_status(10s), 0);
}

}  // namespace
