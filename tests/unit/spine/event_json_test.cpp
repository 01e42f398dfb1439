/*
 * Checks the JSON text that write_event_json makes of an AppEvent, and the script that
 * delivery_script wraps around it. Two tests cover the events from both sides: a hand-written
 * table pins the exact text, while a walk over the variant's own alternatives holds the output
 * against what each event type declares through its name, carries and field list. The remaining
 * tests pick one event with a suitable field as carrier for a number or string rule, so they look
 * for a fragment or compare a short payload. The tests share only constants and a sample
 * measurement, and may run in any order.
 */
#include "spine/event_json.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "spine/text.h"

namespace lumerith {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The normalized value is the literal 0.33 and not 3.3 / 10.0: the division gives a slightly
// different double, written as 0.32999999999999996, and the ble_frame row would no longer match.
Measurement voltage() { return {"voltage", 3.3, "3.30", "V", false, 0.33}; }

// Whole strings are compared, so key order, spacing and a stray payload all count. The rows are
// kept by hand: a new event needs its own row here, while the test over the variant picks it up by
// itself. The two history rows show the rule for statistics: with readings they are numbers, with
// a count of 0 the other four are null. The settings row shows JsonText going in as JSON, not as a
// quoted string.
TEST(EventJson, EveryVariantInItsExactForm) {
  // The raw address is the printed one read as a single 48-bit number: AA:BB:CC:11:22:33 is
  // 0xAABBCC112233, which is 187723559281203. Being below 2^53, it is held exactly by a JavaScript
  // number.
  const BleDeviceInfo sim{"Tarvoni KX-R9 (Demo Simulator)", "AA:BB:CC:11:22:33", 187723559281203,
                          -46, true};
  // Unusual on purpose: the blanks around the port name, the 9 data bits and the upper-case parity
  // must all come out as they went in, since writing neither trims nor corrects.
  const UartConfig config{" COM3 ", 115200, 9, "EVEN", "1.5", "rts_cts", true, false, true};
  struct Case {
    AppEvent event;
    // The expected texts need the j delimiter: the device name ends in a parenthesis followed by a
    // quote, which would close a plain raw string early.
    std::string json;
  } cases[] = {
      {BleScanStarted{}, R"j({"event":"ble_scan_started"})j"},
      {BleScanResults{{sim, {"KX", "D8:3A:DD:01:02:0F", 0xD83ADD01020F, std::nullopt, false}}},
       R"j({"event":"ble_scan_results","payload":[{"name":"Tarvoni KX-R9 (Demo Simulator)","address":"AA:BB:CC:11:22:33","raw_address":187723559281203,"rssi":-46,"is_sim":true},{"name":"KX","address":"D8:3A:DD:01:02:0F","raw_address":237747327533583,"rssi":null,"is_sim":false}]})j"},
      {BleScanFinished{}, R"j({"event":"ble_scan_finished"})j"},
      {BleConnecting{"KX"}, R"j({"event":"ble_connecting","payload":"KX"})j"},
      {BleConnected{sim},
       R"j({"event":"ble_connected","payload":{"name":"Tarvoni KX-R9 (Demo Simulator)","address":"AA:BB:CC:11:22:33","raw_address":187723559281203,"rssi":-46,"is_sim":true}})j"},
      {BleDisconnected{}, R"j({"event":"ble_disconnected"})j"},
      // What the sessions are told beside the page's payload stays out of it.
      {BleDisconnected{true}, R"j({"event":"ble_disconnected"})j"},
      {BleReconnecting{sim, 6, 30000},
       R"j({"event":"ble_reconnecting","payload":{"device":{"name":"Tarvoni KX-R9 (Demo Simulator)","address":"AA:BB:CC:11:22:33","raw_address":187723559281203,"rssi":-46,"is_sim":true},"attempt":6,"in_ms":30000}})j"},
      {BleError{"BLE is not connected."},
       R"j({"event":"ble_error","payload":"BLE is not connected."})j"},
      {BleFrame{"V: 3.30 V", "14:03:27.415", {voltage()}},
       R"j({"event":"ble_frame","payload":{"raw":"V: 3.30 V","timestamp":"14:03:27.415","parsed":[{"mode":"voltage","value":3.3,"raw_value_str":"3.30","unit":"V","is_open":false,"normalized":0.33}]}})j"},
      {BleTx{"<V", "09:05:03.007"},
       R"j({"event":"ble_tx","payload":{"payload":"<V","timestamp":"09:05:03.007"}})j"},
      {UartPorts{{{"/dev/ttyUSB0", "USB Serial"}}},
       R"j({"event":"uart_ports","payload":[{"port_name":"/dev/ttyUSB0","description":"USB Serial"}]})j"},
      {UartConnected{config},
       R"j({"event":"uart_connected","payload":{"port_name":" COM3 ","baud_rate":115200,"data_bits":9,"parity":"EVEN","stop_bits":"1.5","flow_control":"rts_cts","dtr":true,"rts":false,"parse_telemetry":true}})j"},
      {UartConnected{config, true},
       R"j({"event":"uart_connected","payload":{"port_name":" COM3 ","baud_rate":115200,"data_bits":9,"parity":"EVEN","stop_bits":"1.5","flow_control":"rts_cts","dtr":true,"rts":false,"parse_telemetry":true}})j"},
      {UartDisconnected{}, R"j({"event":"uart_disconnected"})j"},
      {UartDisconnected{true}, R"j({"event":"uart_disconnected"})j"},
      {UartReconnecting{"/dev/ttyUSB0"},
       R"j({"event":"uart_reconnecting","payload":{"port_name":"/dev/ttyUSB0"}})j"},
      {UartError{"Empty HEX payload"}, R"j({"event":"uart_error","payload":"Empty HEX payload"})j"},
      {UartRx{"[2 B]", "0D 0A", 2, "10:00:00.000", {}},
       R"j({"event":"uart_rx","payload":{"raw":"[2 B]","hex":"0D 0A","byte_len":2,"timestamp":"10:00:00.000","parsed":[]}})j"},
      {UartTx{"HELP", "48 45 4C 50 0D 0A", 6, "10:00:00.001"},
       R"j({"event":"uart_tx","payload":{"payload":"HELP","hex":"48 45 4C 50 0D 0A","byte_len":6,"timestamp":"10:00:00.001"}})j"},
      {WindowInfo{2560, 1440, 1.25, 2099, 1209, false},
       R"j({"event":"window_info","payload":{"screen_width":2560,"screen_height":1440,"scale_factor":1.25,"win_width":2099,"win_height":1209,"is_fullscreen":false}})j"},
      {ToggleFullscreen{}, R"j({"event":"toggle_fullscreen"})j"},
      {ExitApp{}, R"j({"event":"exit_app"})j"},
      {SessionStarted{7, "simulator", "KX", "2026-12-31T10:11:12.131+01:00"},
       R"j({"event":"session_started","payload":{"id":7,"link":"simulator","device":"KX","started_at":"2026-12-31T10:11:12.131+01:00"}})j"},
      {SessionEnded{7, 1234}, R"j({"event":"session_ended","payload":{"id":7,"readings":1234}})j"},
      {SessionsList{{{7,
                      "uart",
                      "/dev/ttyUSB0",
                      "2026-12-31T10:11:12.131+01:00",
                      std::nullopt,
                      2,
                      {"voltage", "current"}}}},
       R"j({"event":"sessions","payload":[{"id":7,"link":"uart","device":"/dev/ttyUSB0","started_at":"2026-12-31T10:11:12.131+01:00","ended_at":null,"readings":2,"modes":["voltage","current"]}]})j"},
      {History{7,
               "voltage",
               "V",
               1000,
               3000,
               1000,
               {{1000, 3.25, 3.5, 3.375, 2}},
               {2, 3.25, 3.5, 3.375, 0.125}},
       R"j({"event":"history","payload":{"session":7,"mode":"voltage","unit":"V","from_ms":1000,"to_ms":3000,"bucket_ms":1000,"points":[[1000,3.25,3.5,3.375,2]],"stats":{"count":2,"min":3.25,"max":3.5,"mean":3.375,"stddev":0.125}}})j"},
      {History{7, "voltage", "V", 3000, 1000, 0, {}, {}},
       R"j({"event":"history","payload":{"session":7,"mode":"voltage","unit":"V","from_ms":3000,"to_ms":1000,"bucket_ms":0,"points":[],"stats":{"count":0,"min":null,"max":null,"mean":null,"stddev":null}}})j"},
      {HistoryError{"No session 9"}, R"j({"event":"history_error","payload":"No session 9"})j"},
      {ExportDone{"/tmp/a.csv", 3},
       R"j({"event":"export_done","payload":{"path":"/tmp/a.csv","rows":3}})j"},
      {ExportError{"x"}, R"j({"event":"export_error","payload":"x"})j"},
      {ChartSaved{"/tmp/c.png"}, R"j({"event":"chart_saved","payload":{"path":"/tmp/c.png"}})j"},
      {SessionImported{8, 5, {{3, "no mode"}}},
       R"j({"event":"session_imported","payload":{"id":8,"rows":5,"skipped":[{"line":3,"reason":"no mode"}]}})j"},
      {ImportError{"y"}, R"j({"event":"import_error","payload":"y"})j"},
      {PublishingStarted{"mqtts://b:8883", "lab/b7"},
       R"j({"event":"publishing_started","payload":{"url":"mqtts://b:8883","topic":"lab/b7"}})j"},
      {PublishingStopped{12, 3},
       R"j({"event":"publishing_stopped","payload":{"sent":12,"dropped":3}})j"},
      {PublishingState{true, 4, 12, 3},
       R"j({"event":"publishing_state","payload":{"connected":true,"queued":4,"sent":12,"dropped":3}})j"},
      {PublishingError{"z"}, R"j({"event":"publishing_error","payload":"z"})j"},
      {UserSettings{JsonText{R"({"serial":{"baud":9600}})"}},
       R"j({"event":"settings","payload":{"serial":{"baud":9600}}})j"},
      {SettingsError{"z"}, R"j({"event":"settings_error","payload":"z"})j"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_event_json(c.event), c.json);
}

// Every alternative of the variant, found from the variant itself: its JSON
// parses, names the event, and holds a payload exactly when the event carries
// one, shaped as it says (an object keyed by its fields in order, or a value).
template <class E>
void expect_written_as_it_carries(const E& event) {
  // The same assertions run for each event type, so only this trace tells which one failed.
  SCOPED_TRACE(E::name);
  // ordered_json keeps the keys as they stand in the text; plain nlohmann::json would sort them
  // and the order check below would mean nothing. Text that is not JSON makes parse throw, which
  // fails the test.
  const auto json = nlohmann::ordered_json::parse(write_event_json(event));
  // A failed ASSERT returns from this helper only, so the remaining alternatives are still
  // checked.
  ASSERT_TRUE(json.is_object());
  EXPECT_EQ(json.at("event"), E::name);
  using Carried = std::remove_cvref_t<decltype(E::carries)>;
  if constexpr (std::is_same_v<Carried, NoPayload>) {
    // The event key was found above, so a size of one leaves no room for a payload, not even a
    // null one.
    EXPECT_EQ(json.size(), 1u);
  } else {
    // Has to stop here on failure, as at() below would throw for a missing payload.
    ASSERT_EQ(json.size(), 2u);
    const auto& payload = json.at("payload");
    if constexpr (std::is_same_v<Carried, FieldsPayload>) {
      std::vector<std::string> written;
      for (const auto& item : payload.items()) written.push_back(item.key());
      std::vector<std::string> listed;
      // Names are listed from the type, not from the event's values. Comparing the two vectors
      // catches a missing, an extra and a misplaced key alike.
      for_each_field<E>([&](const auto& field) { listed.emplace_back(field.name); });
      EXPECT_EQ(written, listed);
    } else {
      // The event is default-constructed, so an empty string or list is fine here, but null is
      // not.
      EXPECT_FALSE(payload.is_null());
    }
  }
}

TEST(EventJson, EveryAlternativeIsWrittenAsItSaysItCarries) {
  // The index sequence exists only to deduce I, and the comma fold then calls the helper once per
  // alternative, in order. Each alternative must therefore be default-constructible.
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (expect_written_as_it_carries(std::variant_alternative_t<I, AppEvent>{}), ...);
  }
  (std::make_index_sequence<std::variant_size_v<AppEvent>>{});
}

TEST(EventJson, DeliveryScriptWrapsTheJsonUnchanged) {
  // The guard before the call makes the script do nothing while the page has not defined its
  // handler.
  EXPECT_EQ(delivery_script(BleScanFinished{}),
            R"j(window.onBackendEvent && window.onBackendEvent({"event":"ble_scan_finished"});)j");
}

// JSON has no notation for NaN or infinity, so null stands for them as it does for an empty
// optional.
TEST(EventJson, NonFiniteNumbersAndAbsentValuesAreNull) {
  const Measurement open{"resistance", std::nullopt, "OPEN", "Ohm", true, 1.0};
  const Measurement inf{"voltage", kInf, "inf", "V", false, 1.0};
  const Measurement nan{"voltage", kNaN, "NaN", "V", false, kNaN};
  const auto json = write_event_json(BleFrame{"x", "t", {open, inf, nan}});
  // The closing brace belongs to the search text: it proves that 1.0 is written as 1, with nothing
  // after it.
  EXPECT_NE(
      json.find(
          R"j("value":null,"raw_value_str":"OPEN","unit":"Ohm","is_open":true,"normalized":1})j"),
      std::string::npos);
  // Only the number turns to null; the raw text beside it still says what was read.
  EXPECT_NE(json.find(R"j("value":null,"raw_value_str":"inf")j"), std::string::npos);
  EXPECT_NE(json.find(R"j("raw_value_str":"NaN","unit":"V","is_open":false,"normalized":null})j"),
            std::string::npos);
  EXPECT_NE(write_event_json(WindowInfo{0, 0, kNaN, 0, 0, true}).find(R"j("scale_factor":null)j"),
            std::string::npos);
}

// Each number gets the fewest digits that read back as the same double. 0.1 stays 0.1, but 3.3 /
// 10.0 is not the double nearest to 0.33 and needs seventeen digits.
TEST(EventJson, NumbersInShortestRoundTripForm) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {{1.0, "1"},
               {0.1, "0.1"},
               {-4.2, "-4.2"},
               {1e21, "1e+21"},
               {3.3 / 10.0, "0.32999999999999996"}};
  for (const auto& c : cases) {
    const auto json = write_event_json(WindowInfo{0, 0, c.value, 0, 0, false});
    // The comma ends the number: without it, the expected 1 would also be found in 1.0 or 1e+21.
    EXPECT_NE(json.find(std::string("\"scale_factor\":") + c.text + ","), std::string::npos)
        << json;
  }
}

TEST(EventJson, StringEscapes) {
  struct Case {
    std::string text, json;
  } cases[] = {
      {"say \"hi\"\n", R"j("say \"hi\"\n")j"},
      {"a\\b", R"j("a\\b")j"},
      {"\b\t\n\f\r", R"j("\b\t\n\f\r")j"},
      {std::string("\0\x01\x1F\x7F", 4), "\"\\u0000\\u0001\\u001f\x7F\""},
      {"\xCE\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80", "\"\xCE\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80\""},
      {"</script>", R"j("</script>")j"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write_event_json(BleError{c.text}),
              R"j({"event":"ble_error","payload":)j" + c.json + "}");
  }
}

TEST(EventJson, InvalidUtf8BecomesReplacementCharacters) {
  // 0xFF can never occur in UTF-8 and 0xC3 lacks its second byte, so each becomes one U+FFFD, the
  // bytes EF BF BD.
  const auto json = write_event_json(UartRx{"ok\xFF\xC3", "FF C3", 2, "t", {}});
  EXPECT_TRUE(is_valid_utf8(json));
  EXPECT_NE(json.find("\"raw\":\"ok\xEF\xBF\xBD\xEF\xBF\xBD\""), std::string::npos);
}

}  // namespace
}  // namespace lumerith
