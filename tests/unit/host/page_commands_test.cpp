/*
 * Sends the page's JSON messages through handle_page_message or decode_ipc_message and compares
 * what comes out: commands in the Bluetooth, serial, session and publish queues, and events in a
 * recording sink. route builds fresh queues with no worker behind them, runs the handler once and
 * drains them into a Routed, so no case sees what another left. Other tests change the far end:
 * file_commands records typed events instead of JSON text, and BoundedWorkers gives its queues the
 * workers' bounds so that a flood can overflow them.
 */
#include "host/page_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "recording_sink.h"
#include "spine/command_bounds.h"
#include "spine/event_json.h"
#include "support/event_recorder.h"

namespace lumerith {
namespace {

// What one message left behind, in order of arrival within each queue. The order between two
// queues, or between a queue and the events, is not kept.
struct Routed {
  std::vector<BleCommand> ble;
  std::vector<UartCommand> uart;
  std::vector<SessionCommand> sessions;
  std::vector<PublishCommand> publish;
  std::vector<std::string> events;
};

// Runs one posted text through the handler and collects what it routed, on a
// 2560 x 1440 screen at 125 %, with the window read by `window_now` if given.
Routed route(std::string_view text,
             std::function<std::optional<WindowNow>()> window_now = nullptr) {
  auto sink = std::make_shared<testing::RecordingSink>();
  auto [ble_tx, ble_rx] = make_queue<BleCommand>();
  auto [uart_tx, uart_rx] = make_queue<UartCommand>();
  auto [session_tx, session_rx] = make_queue<SessionCommand>();
  auto [publish_tx, publish_rx] = make_queue<PublishCommand>();
  const PageContext context{EventProxy(sink),      ble_tx,     uart_tx,   1.25, 2560, 1440,
                            std::move(window_now), session_tx, publish_tx};
  handle_page_message(context, text);
  // The draining counts on the handler having queued everything by the time it returns; each loop
  // ends at the first receive that finds its queue empty.
  Routed r;
  while (auto c = ble_rx.try_receive()) r.ble.push_back(std::move(c).value());
  while (auto c = uart_rx.try_receive()) r.uart.push_back(std::move(c).value());
  while (auto c = session_rx.try_receive()) r.sessions.push_back(std::move(c).value());
  while (auto c = publish_rx.try_receive()) r.publish.push_back(std::move(c).value());
  r.events = sink->events();
  return r;
}

// The same device as JSON and, below, as the record it must decode to. raw_address is the address
// read as one hexadecimal number: 0xD83ADD01020F is 237747327533583.
const char* kDevice =
    R"j({"name":"KX","address":"D8:3A:DD:01:02:0F","raw_address":237747327533583,"rssi":-60,"is_sim":false})j";
const BleDeviceInfo kDeviceRecord{"KX", "D8:3A:DD:01:02:0F", 237747327533583, -60, false};
const char* kConfig =
    R"j({"port_name":" COM3 ","baud_rate":115200,"data_bits":9,"parity":"EVEN","stop_bits":"1","flow_control":"none","dtr":true,"rts":false})j";
// The blanks around the port name, the 9 data bits and the upper-case parity come through as sent,
// neither trimmed nor judged. The last true is parse_telemetry, which kConfig leaves out.
const UartConfig kConfigRecord{" COM3 ", 115200, 9, "EVEN", "1", "none", true, false, true};

// Members are pasted in as raw text behind the action, so a case can hold duplicates, wrong kinds
// or broken escapes that a JSON library would not write. with("set_mode", "\"mode\":null") gives
// {"action":"set_mode","mode":null}.
std::string with(const char* action, const std::string& members = "") {
  return std::string(R"({"action":")") + action + "\"" + (members.empty() ? "" : "," + members) +
         "}";
}

TEST(PageCommands, AcceptedMessagesAreRoutedExactly) {
  // An optional member left out takes its default: filter_tarvoni, dtr and rts are true,
  // line_ending is "crlf", is_hex is false. Null counts as left out where it is tried, for
  // filter_tarvoni, rts and rssi. An empty payload is still a payload and is sent on, while a
  // missing one is rejected further down. 18446744073709551615 is 2^64 - 1, the largest
  // raw_address that fits.
  struct Case {
    std::string text;
    std::vector<BleCommand> ble;
    std::vector<UartCommand> uart;
  } cases[] = {
      {with("start_scan"), {ble_cmd::StartScan{true}}, {}},
      {with("start_scan", R"("filter_tarvoni":false)"), {ble_cmd::StartScan{false}}, {}},
      {with("start_scan", R"("filter_tarvoni":null)"), {ble_cmd::StartScan{true}}, {}},
      {with("stop_scan"), {ble_cmd::StopScan{}}, {}},
      {with("connect", std::string(R"("device":)") + kDevice),
       {ble_cmd::Connect{kDeviceRecord}},
       {}},
      {with("connect", R"("device":{"name":"N","address":"A","raw_address":1,"is_sim":true})"),
       {ble_cmd::Connect{{"N", "A", 1, std::nullopt, true}}},
       {}},
      {with(
           "connect",
           R"("device":{"name":"N","address":"A","raw_address":18446744073709551615,"rssi":null,"is_sim":true})"),
       {ble_cmd::Connect{{"N", "A", 18446744073709551615ull, std::nullopt, true}}},
       {}},
      {with("disconnect"), {ble_cmd::Disconnect{}}, {}},
      {with("send_command", R"("payload":"<V")"), {ble_cmd::SendCommand{"<V"}}, {}},
      {with("send_command", R"("payload":"")"), {ble_cmd::SendCommand{""}}, {}},
      {with("set_mode", R"("mode":"Voltage")"), {ble_cmd::SetMode{"Voltage"}}, {}},
      {with("uart_list_ports"), {}, {uart_cmd::ListPorts{}}},
      {with("uart_connect", std::string(R"("uart_config":)") + kConfig),
       {},
       {uart_cmd::Connect{kConfigRecord}}},
      {with("uart_disconnect"), {}, {uart_cmd::Disconnect{}}},
      {with("uart_send", R"("payload":"HELP")"), {}, {uart_cmd::Send{"HELP", "crlf", false}}},
      {with("uart_send", R"("payload":"48","line_ending":"none","is_hex":true)"),
       {},
       {uart_cmd::Send{"48", "none", true}}},
      {with("uart_set_lines"), {}, {uart_cmd::SetLines{true, true}}},
      {with("uart_set_lines", R"("dtr":false,"rts":null)"), {}, {uart_cmd::SetLines{false, true}}},
      {with("uart_set_telemetry_sync", R"("parse_telemetry":false)"),
       {},
       {uart_cmd::SetTelemetrySync{false}}},
      // Extra members of any kind, at every level, are skipped.
      {with("stop_scan", R"("x":{"a":[1,{"b":null}]},"y":1.5e300,"z":"\ud83d\ude00")"),
       {ble_cmd::StopScan{}},
       {}},
      {R"( {"filter_tarvoni":false,"action":"start_scan"} )", {ble_cmd::StartScan{false}}, {}},
      {with("connect",
            R"("device":{"name":"N","address":"A","raw_address":1,"is_sim":true,"extra":[]})"),
       {ble_cmd::Connect{{"N", "A", 1, std::nullopt, true}}},
       {}},
  };
  for (const auto& c : cases) {
    const Routed r = route(c.text);
    EXPECT_EQ(r.ble, c.ble) << c.text;
    EXPECT_EQ(r.uart, c.uart) << c.text;
    // An accepted command is silent: the handler itself posts nothing to the page about it.
    EXPECT_TRUE(r.events.empty()) << c.text;
  }
}

// The session commands reach the store as they were sent, fractional times
// and counts included; one without what it needs is an error, or asks for a path.
TEST(PageCommands, SessionCommandsAreRoutedExactly) {
  // A session left out stays unset, and points left out becomes 2000. What is missing decides the
  // answer: delete_session without an id is dropped without a word, export_session without an id
  // reports an error, and with an id but no path it asks for one, as import_recording does.
  struct Case {
    std::string text;
    std::vector<SessionCommand> sessions;
    std::vector<std::string> events;
  } cases[] = {
      {with("list_sessions"), {session_cmd::List{}}, {}},
      {with("history_query",
            R"("session":3,"mode":"voltage","from_ms":1.5,"to_ms":2e12,"points":800)"),
       {session_cmd::Query{3, "voltage", 1.5, 2e12, 800}},
       {}},
      {with("history_query", R"("mode":"current","from_ms":-5,"to_ms":10)"),
       {session_cmd::Query{std::nullopt, "current", -5, 10, 2000}},
       {}},
      {with("history_query", R"("mode":"current","from_ms":0)"),
       {},
       {R"({"event":"history_error","payload":"history_query needs mode, from_ms and to_ms"})"}},
      {with("delete_session", R"("id":4)"), {session_cmd::Delete{4}}, {}},
      {with("delete_session"), {}, {}},
      {with("export_session", R"("id":4,"path":"a.csv","to_ms":9)"),
       {session_cmd::Export{4, "a.csv", std::nullopt, 9}},
       {}},
      {with("export_session", R"("path":"a.csv")"),
       {},
       {R"({"event":"export_error","payload":"export_session needs the session's id"})"}},
      {with("export_session", R"("id":4)"), {}, {R"({"event":"ask_session_path"})"}},
      {with("import_recording", R"("path":"r.csv")"), {session_cmd::Import{"r.csv"}}, {}},
      {with("import_recording"), {}, {R"({"event":"ask_session_path"})"}},
      // A member of the wrong kind drops the command, as for every command.
      {with("delete_session", R"("id":"4")"), {}, {}},
      {with("history_query", R"("mode":"v","from_ms":"0","to_ms":1)"), {}, {}},
  };
  for (const auto& c : cases) {
    const Routed r = route(c.text);
    EXPECT_EQ(r.sessions, c.sessions) << c.text;
    // Checked in every case, so a command that was routed must also have posted nothing, and one
    // that was refused must have said exactly this much.
    EXPECT_EQ(r.events, c.events) << c.text;
    EXPECT_TRUE(r.ble.empty() && r.uart.empty()) << c.text;
  }
}

// The publishing commands reach the publisher with every setting as sent;
// a password never travels in a command: a member of that name is skipped.
TEST(PageCommands, PublishingCommandsAreRoutedExactly) {
  // The order is url, topic, client_id, username, password_file, ca_file, cert_file, key_file,
  // qos, buffer_seconds, buffer_bytes. The values all differ, so two members swapped in decoding
  // would show.
  PublishSettings all{"mqtts://b:8883", "lab/b7", "id", "u", "/p", "/ca", "/c", "/k", 0, 60, 4096};
  // Left out, qos is 1, the other strings are empty and the two buffer limits stay unset.
  // 4294967298 is 2^32 + 2: cut to 32 bits it would turn into 2, a valid MQTT level, so 3 is
  // expected, which is still outside 0 to 2. start_publishing skips a password member;
  // set_broker_password is the command that carries one, in KeepPassword.
  struct Case {
    std::string text;
    std::vector<PublishCommand> publish;
    std::vector<std::string> events;
  } cases[] = {
      {with("start_publishing", R"("url":"mqtt://localhost","topic":"lab/b7","password":"x")"),
       {publish_cmd::Start{{"mqtt://localhost", "lab/b7", "", "", "", "", "", "", 1, {}, {}}}},
       {}},
      {with("start_publishing",
            R"("url":"mqtts://b:8883","topic":"lab/b7","client_id":"id","username":"u",)"
            R"("password_file":"/p","ca_file":"/ca","cert_file":"/c","key_file":"/k","qos":0,)"
            R"("buffer_seconds":60,"buffer_bytes":4096)"),
       {publish_cmd::Start{all}},
       {}},
      // Out of range stays out of range, for the publisher to refuse.
      {with("start_publishing", R"("url":"mqtt://h","topic":"t","qos":4294967298)"),
       {publish_cmd::Start{{"mqtt://h", "t", "", "", "", "", "", "", 3, {}, {}}}},
       {}},
      {with("start_publishing", R"("url":"mqtt://h")"),
       {},
       {R"({"event":"publishing_error","payload":"start_publishing needs url and topic"})"}},
      {with("set_broker_password", R"("url":"mqtts://b:8883","username":"u","password":"pw")"),
       {publish_cmd::KeepPassword{"mqtts://b:8883", "u", "pw"}},
       {}},
      {with("set_broker_password", R"("url":"mqtts://b:8883","password":"pw")"),
       {},
       {R"({"event":"publishing_error","payload":"set_broker_password needs url, username and password"})"}},
      {with("stop_publishing"), {publish_cmd::Stop{}}, {}},
  };
  for (const auto& c : cases) {
    const Routed r = route(c.text);
    EXPECT_EQ(r.publish, c.publish) << c.text;
    EXPECT_EQ(r.events, c.events) << c.text;
  }
}

TEST(PageCommands, RejectedOrIncompleteMessagesDoNothing) {
  // Several numbers sit one step past their range: 18446744073709551616 is 2^64, 32768 is one
  // above int16, 4294967296 is 2^32 and 256 is one above a byte. 1.0 fails for raw_address
  // although its value is whole. The NUL case gives its length, since a plain literal would end at
  // the NUL and the case would test nothing. The last case nests 66 deep, its outer object
  // counted.
  const std::string cases[] = {
      "",
      "not json",
      "[]",
      "\"ui_ready\"",
      "{}",
      R"({"action":null})",
      R"({"action":7})",
      with("Start_Scan"),
      with("start_scan "),
      with("unknown"),
      R"({"action":"stop_scan","action":"stop_scan"})",  // duplicate, even equal
      with("start_scan", R"("filter_tarvoni":true,"filter_tarvoni":true)"),
      with("stop_scan", R"("x":1,"x":2)"),              // duplicate unknown member
      with("start_scan", R"("filter_tarvoni":"yes")"),  // wrong type
      with("stop_scan") + " x",                         // trailing text
      with("stop_scan") + "{}",
      with("stop_scan") + std::string("\0x", 2),  // NUL ends nothing
      with("connect"),
      with("connect", R"("device":null)"),  // action needs its member
      with("set_mode", R"("mode":null)"),
      with("send_command"),
      with("uart_send", R"("line_ending":"lf")"),
      with("uart_connect"),
      with("connect", R"("device":{"name":"N","address":"A","raw_address":1})"),  // no is_sim
      with("connect", R"("device":{"name":"N","address":"A","raw_address":-1,"is_sim":true})"),
      with("connect", R"("device":{"name":"N","address":"A","raw_address":1.0,"is_sim":true})"),
      with(
          "connect",
          R"("device":{"name":"N","address":"A","raw_address":18446744073709551616,"is_sim":true})"),
      with("connect",
           R"("device":{"name":"N","address":"A","raw_address":1,"rssi":32768,"is_sim":true})"),
      with("connect", R"("device":{"name":null,"address":"A","raw_address":1,"is_sim":true})"),
      with("connect",
           R"("device":{"name":"N","name":"M","address":"A","raw_address":1,"is_sim":true})"),
      with("connect", R"("device":[])"),
      with(
          "uart_connect",
          R"("uart_config":{"port_name":"p","baud_rate":1,"data_bits":8,"parity":"n","stop_bits":"1","flow_control":"n","rts":true})"),  // no dtr
      with(
          "uart_connect",
          R"("uart_config":{"port_name":"p","baud_rate":1,"data_bits":8,"parity":"n","stop_bits":"1","flow_control":"n","dtr":true,"rts":true,"parse_telemetry":null})"),
      with(
          "uart_connect",
          R"("uart_config":{"port_name":"p","baud_rate":4294967296,"data_bits":8,"parity":"n","stop_bits":"1","flow_control":"n","dtr":true,"rts":true})"),
      with(
          "uart_connect",
          R"("uart_config":{"port_name":"p","baud_rate":1,"data_bits":256,"parity":"n","stop_bits":"1","flow_control":"n","dtr":true,"rts":true})"),
      with("send_command", R"("payload":"\ud800")"),         // lone surrogate
      "{\"action\":\"send_command\",\"payload\":\"\xFF\"}",  // invalid UTF-8
      std::string(100000, '[') + std::string(100000, ']'),   // deep nesting
      with("stop_scan", std::string(R"("deep":)") + std::string(65, '[') + std::string(65, ']')),
  };
  for (const auto& text : cases) {
    const Routed r = route(text);
    // No event either: the page is not told that its message was dropped. The text is cut to 200
    // characters because one case is 200,000 brackets long.
    EXPECT_TRUE(r.ble.empty() && r.uart.empty() && r.events.empty()) << text.substr(0, 200);
  }
}

// The settings the page saves are kept whole, at any depth, by the decoder's
// own rules: no member twice, nesting within the bound.
TEST(PageCommands, SavedSettingsAreDecodedWhole) {
  const std::string whole =
      R"({"serial":{"port":"/dev/ttyUSB0","baud":9600},"a":[1,[true,null],{"b":"é"}],"n":-1.5,"e":{}})";
  // Decoded directly, since Routed has no place for settings.
  const auto decoded = decode_ipc_message(with("save_settings", R"("settings":)" + whole));
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded.value().settings, nlohmann::json::parse(whole));
  // Null is accepted and means no settings, so the message decodes but the member stays empty.
  EXPECT_FALSE(decode_ipc_message(with("save_settings", R"("settings":null)")).value().settings);
  // The settings must be an object; an array, or a string that holds JSON, is refused. The
  // duplicate sits one level down, so the rule has to hold inside the kept value too. The last
  // text nests 66 deep: the message, the settings object and 64 arrays.
  const std::string rejected[] = {
      with("save_settings", R"("settings":{"a":{"b":1,"b":2}})"),
      with("save_settings", R"("settings":[{"a":1}])"),
      with("save_settings", R"("settings":"{}")"),
      with("save_settings",
           R"("settings":{"a":)" + std::string(64, '[') + std::string(64, ']') + "}"),
  };
  for (const auto& text : rejected) EXPECT_FALSE(decode_ipc_message(text).ok()) << text;
}

TEST(PageCommands, UartConfigWithoutParseTelemetryMeansTrue) {
  // Goes through the handler, so the default is seen in the command a worker would receive. Only a
  // missing member means true; a null one makes the whole message fail, as the rejected cases
  // show.
  const Routed r = route(with(
      "uart_connect",
      R"("uart_config":{"port_name":"p","baud_rate":1,"data_bits":8,"parity":"n","stop_bits":"1","flow_control":"n","dtr":true,"rts":true})"));
  ASSERT_EQ(r.uart.size(), 1u);
  EXPECT_TRUE(std::get<uart_cmd::Connect>(r.uart[0]).config.parse_telemetry);
}

// The reader kept the last unsigned number for "-0" and gave it to the next member.
TEST(PageCommands, NegativeZeroIsReadAsZeroNotAsThePreviousNumber) {
  // data_bits stands directly before baud_rate, so a number carried over would show up as a baud
  // rate of 8 where 0 is expected.
  const Routed r = route(with(
      "uart_connect",
      R"("uart_config":{"port_name":"p","data_bits":8,"baud_rate":-0,"parity":"n","stop_bits":"1","flow_control":"n","dtr":true,"rts":true})"));
  EXPECT_EQ(
      r.uart,
      (std::vector<UartCommand>{uart_cmd::Connect{{"p", 0, 8, "n", "1", "n", true, true, true}}}));
}

// The payload of an event as the writer gives it to the page, to the letter.
std::string payload_of(const AppEvent& event) {
  const std::string json = write_event_json(event);  // {"event":"...","payload":...}
  // The key with its quotes and colon is 10 characters long, and the last character of the text is
  // the event's own closing brace. In {"event":"x","payload":{"a":1}} the key is found at 13, so
  // start is 23, and 31 - 23 - 1 = 7 characters are returned: {"a":1}. This holds only for an
  // event that has a payload as its last member.
  const std::size_t start = json.find("\"payload\":") + 10;
  return json.substr(start, json.size() - start - 1);
}

// The page sends back the records it was given: what the writer names is what
// the decoder reads, for every kind of member and the ends of its range.
TEST(PageCommands, RecordsReadBackFromTheirEventForm) {
  using Limits16 = std::numeric_limits<std::int16_t>;
  // rssi takes both ends of int16 and no value at all, raw_address takes 0 and 2^64 - 1, and one
  // name mixes a two-byte letter with quotes, a backslash, a line break and a tab, which have to
  // survive escaping and unescaping.
  const BleDeviceInfo devices[] = {
      kDeviceRecord,
      {"", "", 0, std::nullopt, true},
      {"\xC3\x9C \"q\" \\ \n\t", "AA", std::numeric_limits<std::uint64_t>::max(), Limits16::min(),
       false},
      {"x", "y", 1, Limits16::max(), true},
  };
  for (const auto& device : devices) {
    // The writer's text is put into the message untouched, so a member renamed on one side only
    // fails here.
    const auto decoded =
        decode_ipc_message(with("connect", "\"device\":" + payload_of(BleConnected{device})));
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded.value().device, device) << payload_of(BleConnected{device});
  }
  // Zeros and empty strings decode as well: the decoder looks at kinds and ranges, not at whether
  // a port could use the values. The false at the end of the second record shows that a
  // parse_telemetry that is given is not replaced by its default of true.
  const UartConfig configs[] = {
      kConfigRecord,
      {"", 0, 0, "", "", "", false, false, false},
      {"/dev/ttyUSB0", std::numeric_limits<std::uint32_t>::max(), 255, "none", "2", "rts_cts", true,
       true, true},
  };
  for (const auto& config : configs) {
    const auto decoded = decode_ipc_message(
        with("uart_connect", "\"uart_config\":" + payload_of(UartConnected{config})));
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded.value().uart_config, config) << payload_of(UartConnected{config});
  }
}

// Each member of a record's event form left out, then set to null: only the
// members named here may be.
TEST(PageCommands, RecordMembersThatMayBeAbsentOrNull) {
  struct Case {
    const char* action;
    const char* member;
    AppEvent event;
    // The members allowed to be missing and those allowed to be null are separate sets, because
    // they differ: rssi may be either, parse_telemetry may be missing but not null.
    std::set<std::string> may_be_absent, may_be_null;
  } cases[] = {
      {"connect", "device", BleConnected{kDeviceRecord}, {"rssi"}, {"rssi"}},
      {"uart_connect", "uart_config", UartConnected{kConfigRecord}, {"parse_telemetry"}, {}},
  };
  for (const auto& c : cases) {
    const auto record = nlohmann::json::parse(payload_of(c.event));
    // The names come from the writer's own output, so a member added to a record is tried here
    // without being listed, and counts as required until a set above names it. An optional member
    // must have a value in the sample record, as rssi has, to be sure of a turn.
    for (const auto& item : record.items()) {
      const std::string& name = item.key();
      auto absent = record;
      absent.erase(name);
      auto null = record;
      null[name] = nullptr;
      const auto text = [&](const nlohmann::json& r) {
        return with(c.action, "\"" + std::string(c.member) + "\":" + r.dump());
      };
      // count gives 0 or 1, so each comparison works both ways: a member not named must make the
      // decoding fail, and a named one must not.
      EXPECT_EQ(decode_ipc_message(text(absent)).ok(), c.may_be_absent.count(name) == 1) << name;
      EXPECT_EQ(decode_ipc_message(text(null)).ok(), c.may_be_null.count(name) == 1) << name;
    }
  }
}

// Without a settings store (the bridge without --settings) the settings are empty.
TEST(PageCommands, UiReadyAnswersWindowInfoAndSettingsAndAsksForPorts) {
  const Routed r = route(with("ui_ready"));
  // The order counts: window_info comes first, then settings. With no window to ask, the window
  // size is the screen's 2560 x 1440, the scale is the context's 1.25 and full screen is false.
  ASSERT_EQ(r.events.size(), 2u);
  EXPECT_EQ(
      r.events[0],
      R"({"event":"window_info","payload":{"screen_width":2560,"screen_height":1440,"scale_factor":1.25,"win_width":2560,"win_height":1440,"is_fullscreen":false}})");
  EXPECT_EQ(r.events[1], R"({"event":"settings","payload":{}})");
  EXPECT_EQ(r.uart, (std::vector<UartCommand>{uart_cmd::ListPorts{}}));
}

// The window is read when the page asks: maximised under a panel it is smaller
// than the screen, and its scale may have changed since the start.
TEST(PageCommands, UiReadyReportsTheWindowAsItIsWhenThereIsOne) {
  // Wraps a fixed answer in a function, as the context wants to ask for the window and not be
  // handed it. The inner lambda holds its own copy of the answer.
  const auto window = [](WindowNow now) { return [now] { return std::optional<WindowNow>(now); }; };
  // Here there is a function to ask, but it has no window to report; the result must be the same
  // as with no function at all.
  const auto no_window = [] { return std::optional<WindowNow>(); };
  struct Case {
    const char* name;
    std::function<std::optional<WindowNow>()> window_now;
    // Only the part that varies. The screen size comes from the context and stays 2560 x 1440 in
    // each case, even where the window reports another scale.
    std::string payload;
  } cases[] = {
      {"maximised", window({2560, 1371, 1.25, false}),
       R"("scale_factor":1.25,"win_width":2560,"win_height":1371,"is_fullscreen":false)"},
      {"full screen at another scale", window({2560, 1440, 2.0, true}),
       R"("scale_factor":2,"win_width":2560,"win_height":1440,"is_fullscreen":true)"},
      {"not made yet", no_window,
       R"("scale_factor":1.25,"win_width":2560,"win_height":1440,"is_fullscreen":false)"},
  };
  for (const Case& c : cases) {
    const Routed r = route(with("ui_ready"), c.window_now);
    ASSERT_EQ(r.events.size(), 2u) << c.name;
    EXPECT_EQ(r.events[0],
              R"({"event":"window_info","payload":{"screen_width":2560,"screen_height":1440,)" +
                  c.payload + "}}")
        << c.name;
    EXPECT_EQ(r.uart, (std::vector<UartCommand>{uart_cmd::ListPorts{}})) << c.name;
  }
}

TEST(PageCommands, WindowActionsArePostedToTheLoop) {
  // Each action becomes one event without a payload member; the handler adds no other event.
  EXPECT_EQ(route(with("toggle_fullscreen")).events,
            (std::vector<std::string>{R"({"event":"toggle_fullscreen"})"}));
  EXPECT_EQ(route(with("exit_app")).events, (std::vector<std::string>{R"({"event":"exit_app"})"}));
}

// The bridge's input thread and the loop must agree on what ends the program.
TEST(PageCommands, AsksToExitExactlyWhenTheLoopWouldPostExitApp) {
  // A plain search for the word would go wrong in both directions: with its underscore written as
  // an escape the action must still count, while the same word as the payload of uart_send must
  // not. The last text is a proper exit_app with blanks behind it that take it past
  // kMaxPageCommandBytes, so both sides have to apply the length limit.
  const struct {
    std::string text;
    bool exits;
  } cases[] = {
      {with("exit_app"), true},
      {R"( { "action" : "exit_app" , "payload" : null } )", true},
      {R"({"action":"exit\u005fapp"})", true},
      {with("uart_send", R"("payload":"exit_app","line_ending":"crlf","is_hex":false)"), false},
      {R"({"action":"exit_app","action":"exit_app"})", false},
      {R"({"action":"exit_app")", false},
      {R"(["exit_app"])", false},
      {with("exit_appx"), false},
      {with("exit_app") + std::string(kMaxPageCommandBytes, ' '), false},
  };
  for (const auto& c : cases) {
    // Cut to 80 characters, as the padded case is longer than the whole limit.
    const std::string_view shown = std::string_view(c.text).substr(0, 80);
    EXPECT_EQ(asks_to_exit(c.text), c.exits) << shown;
    const auto events = route(c.text).events;
    // The same text goes through the handler and is held to the same expected value, so the test
    // fails whichever of the two drifts.
    const bool posted =
        std::find(events.begin(), events.end(), R"({"event":"exit_app"})") != events.end();
    EXPECT_EQ(posted, c.exits) << shown;
  }
}

// The file commands as the loop handler gets them.
std::vector<std::string> file_commands(std::string_view text) {
  // This sink keeps the events as typed values and not as JSON text, so kind and path can be read
  // from them directly.
  auto sink = std::make_shared<testing::EventRecorder>();
  auto [ble_tx, ble_rx] = make_queue<BleCommand>();
  auto [uart_tx, uart_rx] = make_queue<UartCommand>();
  handle_page_message(PageContext{EventProxy(sink), ble_tx, uart_tx, 1.0, 0, 0, {}, {}, {}}, text);
  std::vector<std::string> out;
  const auto word = [](FileKind kind) {
    return kind == FileKind::Recording ? "recording" : "capture";
  };
  for (const auto& event : sink->events()) {
    if (const auto* start = std::get_if<FileStart>(&event)) {
      // An absent path is written out as a phrase, which keeps it apart from an empty one: that
      // gives "start capture " with nothing after the blank.
      out.push_back(std::string("start ") + word(start->kind) + " " +
                    start->path.value_or("(no path)"));
    } else if (const auto* stop = std::get_if<FileStop>(&event)) {
      out.push_back(std::string("stop ") + word(stop->kind));
    } else {
      // Any other event is listed by its name, so an unexpected one breaks the comparison and does
      // not go unnoticed.
      out.push_back(event_name(event));
    }
  }
  return out;
}

TEST(PageCommands, FileActionsArePostedToTheLoopWithTheirPath) {
  // A null path counts as none, but an empty string is a path and is passed on for the loop to
  // judge. The stop commands carry no path, so one given to stop_recording is skipped like an
  // unknown member.
  struct Case {
    std::string text;
    std::vector<std::string> posted;
  } cases[] = {
      {with("start_recording"), {"start recording (no path)"}},
      {with("start_recording", R"("path":null)"), {"start recording (no path)"}},
      {with("start_recording", R"("path":"/tmp/a,\"b\".csv")"),
       {"start recording /tmp/a,\"b\".csv"}},
      {with("start_capture", R"("path":"c.log","payload":"ignored","x":[1])"),
       {"start capture c.log"}},
      {with("start_capture", R"("path":"")"), {"start capture "}},
      {with("stop_recording", R"("path":"/elsewhere")"), {"stop recording"}},
      {with("stop_capture"), {"stop capture"}},
      // Rejected as every command is: a path that is no string, or given twice.
      {with("start_recording", R"("path":7)"), {}},
      {with("start_recording", R"("path":["a"])"), {}},
      {with("start_capture", R"("path":"a","path":"a")"), {}},
      {with("Start_Recording", R"("path":"a")"), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(file_commands(c.text), c.posted) << c.text;
}

TEST(PageCommands, MegabytePayloadTravelsUnchanged) {
  // 1 << 20 is 1,048,576 bytes. The whole string is compared, so a changed byte is found as well
  // as a cut.
  const std::string big(1 << 20, 'x');
  const Routed r = route(with("send_command", "\"payload\":\"" + big + "\""));
  ASSERT_EQ(r.ble.size(), 1u);
  EXPECT_EQ(std::get<ble_cmd::SendCommand>(r.ble[0]).payload, big);
}

// The page's command field takes 524,288 characters; a paste of control
// characters is the longest JSON the page makes of it.
TEST(PageCommands, TheLongestCommandThePageSendsIsTakenAndALongerTextDropped) {
  std::string escaped;
  // Each control character takes six characters in JSON, a backslash, a u and four digits, so the
  // payload is 524288 * 6 = 3,145,728 characters long. That has to stay under the limit on the raw
  // text, although it decodes to only 524,288 bytes.
  for (int i = 0; i < 524288; ++i) escaped += "\\u0001";
  const Routed longest = route(with("uart_send", "\"payload\":\"" + escaped + "\""));
  ASSERT_EQ(longest.uart.size(), 1u);
  EXPECT_EQ(std::get<uart_cmd::Send>(longest.uart[0]).payload, std::string(524288, '\x01'));

  const std::string stop = with("stop_scan");
  // Padded with blanks to exactly kMaxPageCommandBytes, which is still taken; one blank more and
  // the message is dropped. The limit therefore counts the raw text, white space included.
  const std::string at_cap = stop + std::string(kMaxPageCommandBytes - stop.size(), ' ');
  EXPECT_EQ(route(at_cap).ble.size(), 1u);
  EXPECT_TRUE(route(at_cap + " ").ble.empty());
}

// The handler in front of queues bounded as the workers' are, none of them taken.
struct BoundedWorkers {
  // Members are initialised in the order they are declared, so the context has to come last: it is
  // built from the sink and the two senders.
  std::shared_ptr<testing::RecordingSink> sink = std::make_shared<testing::RecordingSink>();
  std::pair<Sender<BleCommand>, Receiver<BleCommand>> ble =
      make_queue<BleCommand>(worker_command_bound<BleCommand>());
  std::pair<Sender<UartCommand>, Receiver<UartCommand>> uart =
      make_queue<UartCommand>(worker_command_bound<UartCommand>());
  PageContext context{EventProxy(sink), ble.first, uart.first, 1.0, 0, 0, {}, {}, {}};

  void handle(const std::string& text, std::size_t times) {
    for (std::size_t i = 0; i < times; ++i) handle_page_message(context, text);
  }
  // Empties both queues as it counts, so a call also plays the part of workers that catch up. A
  // second call straight after would give 0.
  std::size_t queued() {
    std::vector<BleCommand> b;
    std::vector<UartCommand> u;
    (void)ble.second.try_receive_all(b);
    (void)uart.second.try_receive_all(u);
    return b.size() + u.size();
  }
};

std::string error_event(const char* name, std::string_view text) {
  // The tests compare whole strings. The library writes object keys in alphabetical order, event
  // before payload, which matches the order in the sink's text.
  return nlohmann::json{{"event", name}, {"payload", text}}.dump();
}

// A flood the worker cannot keep up with is dropped without the UI thread
// waiting, told of once until the worker has caught up, and the ending still
// gets through to the worker.
TEST(PageCommands, AFloodBeyondAWorkersBoundIsDroppedWithOneError) {
  // 3 << 20 is 3,145,728 bytes, or 3 MiB. Two of these fit and a third does not, while the test
  // below gets three smaller serial commands into the same queue: the bound is on size as well as
  // on number.
  const std::string big_send =
      with("uart_send", "\"payload\":\"" + std::string(3 << 20, 'x') + "\"");
  const struct {
    const char* what;
    std::string command;
    std::size_t taken;  // of a flood into an empty queue
    std::string error;
  } cases[] = {
      {"scans", with("start_scan"), kMaxQueuedCommands,
       error_event("ble_error", kBleCommandsDropped)},
      {"BLE sends", with("send_command", R"("payload":"<V")"), kMaxQueuedCommands,
       error_event("ble_error", kBleCommandsDropped)},
      {"port lists", with("uart_list_ports"), kMaxQueuedCommands,
       error_event("uart_error", kUartCommandsDropped)},
      {"serial sends of 3 MiB", big_send, 2, error_event("uart_error", kUartCommandsDropped)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BoundedWorkers workers;
    // Goes 50 past what the queue takes, yet a single error is expected: the drops after the first
    // are not reported one by one.
    workers.handle(c.command, c.taken + 50);
    EXPECT_EQ(workers.sink->events(), std::vector<std::string>{c.error});
    // The queue is still full at this point, so Shutdown has to be accepted beyond the bound; if
    // it were refused, a flooded worker could not be told to end.
    EXPECT_TRUE(workers.ble.first.send(ble_cmd::Shutdown{}));
    EXPECT_TRUE(workers.uart.first.send(uart_cmd::Shutdown{}));
    // The two extra commands are the Shutdowns, one in each queue, so the serial case counts 2 + 2
    // = 4. The count also empties the queues, which the second flood relies on.
    EXPECT_EQ(workers.queued(), c.taken + 2);
    // Caught up, the worker takes a whole bound again, and a second flood is told of.
    workers.handle(c.command, c.taken + 1);
    // One command too many is enough this time. The list still holds the first error, so two equal
    // entries mean exactly one new report.
    EXPECT_EQ(workers.sink->events(), (std::vector<std::string>{c.error, c.error}));
    EXPECT_EQ(workers.queued(), c.taken);
  }
}

// What the page sends at once fits, the longest serial send included.
TEST(PageCommands, WhatThePageSendsAtOnceFitsTheBound) {
  BoundedWorkers workers;
  workers.handle(with("ui_ready"), 1);
  // UTF-8 takes at most four bytes for a character, so the longest field of 524,288 characters can
  // come to 2,097,152 bytes.
  workers.handle(with("uart_send", "\"payload\":\"" + std::string(524288 * 4, 'x') + "\""), 1);
  workers.handle(with("uart_set_lines"), 1);
  workers.handle(with("set_mode", R"("mode":"voltage")"), 1);
  workers.handle(with("send_command", R"("payload":"<V")"), 1);
  workers.handle(with("stop_scan"), 1);
  // Three in each queue: the port list that ui_ready asks for, the send and the lines on the
  // serial side; the mode, the send and the scan stop on the Bluetooth side.
  EXPECT_EQ(workers.queued(), 6u);
  EXPECT_EQ(workers.sink->events().size(), 2u);  // window_info and settings, no error
}

}  // namespace
}  // namespace lumerith
