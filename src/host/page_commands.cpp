/*
 * Turns a text from the page into work for the rest of the program. handle_page_message decodes
 * the text, looks its action up in kCommands and runs that entry with the decoded message and a
 * CommandTargets, which puts commands on the workers' queues or posts events to the loop. Work
 * that needs the window, a dialog or the recording files goes as an event and is done in the loop
 * handler. Entries move members out of the message, so a decoded message can be run once.
 * asks_to_exit is a separate test that recognises the exit command without running it.
 */
#include "host/page_commands.h"

#include <algorithm>
#include <array>

#include "host/chart_image.h"
#include "host/link_preferences.h"
#include "host/settings_store.h"

namespace lumerith {

// The result is dropped on purpose: there is no other way from here to tell the page that an event
// did not go out.
void CommandTargets::post(AppEvent event) const { (void)context_.events.send(std::move(event)); }

// An offer does not wait for room in the queue but may report a drop; the page is then told
// through an error event, so a lost command does not go unnoticed.
void CommandTargets::ble(BleCommand command) const {
  if (context_.ble_commands.offer(std::move(command)) == Offered::Dropped) {
    post(BleError{std::string(kBleCommandsDropped)});
  }
}

// Same rule as for Bluetooth LE, but with the serial link's own error type, so the page can tell
// which link lost a command.
void CommandTargets::uart(UartCommand command) const {
  if (context_.uart_commands.offer(std::move(command)) == Offered::Dropped) {
    post(UartError{std::string(kUartCommandsDropped)});
  }
}

void CommandTargets::sessions(SessionCommand command) const {
  (void)context_.session_commands.send(std::move(command));
}

// A failed send means nobody takes the commands, so the page gets an error instead of waiting for
// a publisher that is not there.
void CommandTargets::publish(PublishCommand command) const {
  if (!context_.publish_commands.send(std::move(command))) {
    post(PublishingError{"Publishing is not available: the publisher did not start"});
  }
}

namespace {

// The points a history holds when the page does not say.
constexpr double kDefaultHistoryPoints = 2000;

using M = IpcMessage;
using T = CommandTargets;
using enum CommandDestination;

// A command whose required member is absent is ignored, like any other
// command that cannot be handled.
constexpr std::array kCommands{
    PageCommand{"ui_ready", "", Host, "the window's size and scale, then the serial ports",
                [](M&, const T& to) {
                  const PageContext& c = to.context();
                  // The fallback when there is no window to ask, or it gives no answer: the window
                  // counts as being as large as the screen, and not in full screen.
                  WindowInfo info{c.screen_width, c.screen_height, c.initial_scale_factor,
                                  c.screen_width, c.screen_height, false};
                  // The window may already be maximised, or resized, when the page asks.
                  if (const auto window = c.window_now ? c.window_now() : std::nullopt) {
                    info.scale_factor = window->scale_factor;
                    info.win_width = window->width;
                    info.win_height = window->height;
                    info.is_fullscreen = window->is_fullscreen;
                  }
                  to.post(std::move(info));
                  // Before the port list, so that the list can select the
                  // remembered port.
                  if (c.settings) {
                    for (AppEvent& event : c.settings->announcement()) to.post(std::move(event));
                  } else {
                    // Without a store the page still gets a settings event, holding an empty
                    // object.
                    to.post(UserSettings{JsonText{"{}"}});
                  }
                  // Asked for last: the answer comes from the serial worker, and by now the
                  // settings events have been posted.
                  to.uart(uart_cmd::ListPorts{});
                }},
    PageCommand{
        "start_scan", "filter_tarvoni", Ble, "scan for Bluetooth LE boards for 5 s",
        [](M& m, const T& to) { to.ble(ble_cmd::StartScan{m.filter_tarvoni.value_or(true)}); }},
    PageCommand{"stop_scan", "", Ble, "end a scan early",
                [](M&, const T& to) { to.ble(ble_cmd::StopScan{}); }},
    PageCommand{"connect", "device", Ble, "connect to a scanned board or the demo simulator",
                [](M& m, const T& to) {
                  if (m.device) to.ble(ble_cmd::Connect{std::move(*m.device)});
                }},
    PageCommand{"disconnect", "", Ble, "close the Bluetooth LE link",
                [](M&, const T& to) { to.ble(ble_cmd::Disconnect{}); }},
    PageCommand{"send_command", "payload", Ble, "write text to the board over Bluetooth LE",
                [](M& m, const T& to) {
                  if (m.payload) to.ble(ble_cmd::SendCommand{std::move(*m.payload)});
                }},
    PageCommand{"set_mode", "mode", Ble, "switch the board's measuring mode",
                [](M& m, const T& to) {
                  if (m.mode) to.ble(ble_cmd::SetMode{std::move(*m.mode)});
                }},
    PageCommand{"uart_list_ports", "", Uart, "list the serial ports",
                [](M&, const T& to) { to.uart(uart_cmd::ListPorts{}); }},
    PageCommand{"uart_connect", "uart_config", Uart, "open a serial port",
                [](M& m, const T& to) {
                  if (m.uart_config) to.uart(uart_cmd::Connect{std::move(*m.uart_config)});
                }},
    PageCommand{"uart_disconnect", "", Uart, "close the serial port",
                [](M&, const T& to) { to.uart(uart_cmd::Disconnect{}); }},
    PageCommand{"uart_send", "payload, line_ending, is_hex", Uart,
                "send text or HEX bytes with a line ending",
                [](M& m, const T& to) {
                  if (m.payload) {
                    // A message with only a payload is sent as text with the "crlf" ending; HEX
                    // must be asked for with is_hex.
                    to.uart(uart_cmd::Send{std::move(*m.payload), m.line_ending.value_or("crlf"),
                                           m.is_hex.value_or(false)});
                  }
                }},
    PageCommand{"uart_set_lines", "dtr, rts", Uart, "set the DTR and RTS lines",
                [](M& m, const T& to) {
                  // Both lines are set each time, and an absent one counts as on: a message with
                  // just dtr false turns DTR off and RTS on. To keep a line off, the page must
                  // name it again.
                  to.uart(uart_cmd::SetLines{m.dtr.value_or(true), m.rts.value_or(true)});
                }},
    PageCommand{"uart_set_telemetry_sync", "parse_telemetry", Uart,
                "parse received lines as readings, or not",
                [](M& m, const T& to) {
                  to.uart(uart_cmd::SetTelemetrySync{m.parse_telemetry.value_or(true)});
                }},
    PageCommand{"start_recording", "path", Host, "record every reading to a CSV file",
                [](M& m, const T& to) {
                  // The path is passed on as it came, present or not; the choice of a file is not
                  // made here.
                  to.post(FileStart{FileKind::Recording, std::move(m.path)});
                }},
    PageCommand{"stop_recording", "", Host, "write out and close the recording",
                [](M&, const T& to) { to.post(FileStop{FileKind::Recording}); }},
    PageCommand{"start_capture", "path", Host, "write every console row to a text file",
                [](M& m, const T& to) {
                  to.post(FileStart{FileKind::Capture, std::move(m.path)});
                }},
    PageCommand{"stop_capture", "", Host, "write out and close the capture",
                [](M&, const T& to) { to.post(FileStop{FileKind::Capture}); }},
    PageCommand{"list_sessions", "", Sessions, "the kept sessions, newest first",
                [](M&, const T& to) { to.sessions(session_cmd::List{}); }},
    PageCommand{"history_query", "session, mode, from_ms, to_ms, points", Sessions,
                "a session's readings of one mode over a span, in at most `points` points",
                [](M& m, const T& to) {
                  // Answered with an error, unlike the commands that are ignored when a member is
                  // missing. This check must stay ahead of the dereferences below.
                  if (!m.mode || !m.from_ms || !m.to_ms) {
                    to.post(HistoryError{"history_query needs mode, from_ms and to_ms"});
                    return;
                  }
                  // The session is passed on even when absent. Without points, the query asks for
                  // at most 2000.
                  to.sessions(session_cmd::Query{m.session, std::move(*m.mode), *m.from_ms,
                                                 *m.to_ms,
                                                 m.points.value_or(kDefaultHistoryPoints)});
                }},
    PageCommand{"delete_session", "id", Sessions, "forget a session and its readings",
                [](M& m, const T& to) {
                  if (m.id) to.sessions(session_cmd::Delete{*m.id});
                }},
    PageCommand{"export_session", "id, path, from_ms, to_ms", Sessions,
                "write a session's readings to a CSV file (no path: ask)",
                [](M& m, const T& to) {
                  // An export takes one of three ways: without an id it is an error, with a path
                  // it goes straight to the session queue, and without a path the loop asks the
                  // user and then sends the Export itself, keeping the same id and span.
                  if (!m.id) {
                    to.post(ExportError{"export_session needs the session's id"});
                  } else if (m.path) {
                    to.sessions(session_cmd::Export{*m.id, std::move(*m.path), m.from_ms, m.to_ms});
                  } else {
                    to.post(AskSessionPath{false, *m.id, m.from_ms, m.to_ms});
                  }
                }},
    PageCommand{"import_recording", "path", Sessions,
                "keep a readings CSV file as a session (no path: ask)",
                [](M& m, const T& to) {
                  if (m.path) {
                    to.sessions(session_cmd::Import{std::move(*m.path)});
                  } else {
                    // For an import the loop handler reads just the first member; the id 0 and the
                    // empty span are fillers.
                    to.post(AskSessionPath{true, 0, std::nullopt, std::nullopt});
                  }
                }},
    PageCommand{
        "start_publishing",
        "url, topic, client_id, username, password_file, ca_file, cert_file, key_file, qos, "
        "buffer_seconds, buffer_bytes",
        Publish, "publish every reading to an MQTT broker",
        [](M& m, const T& to) {
          // These two have no default. The other members may be absent and are filled in below or
          // passed on as absent.
          if (!m.url || !m.topic) {
            to.post(PublishingError{"start_publishing needs url and topic"});
            return;
          }
          // The strings left out become empty, and the buffer limits stay optional. qos is 1 when
          // absent and is otherwise clamped to -1 to 3 before the cast to int: 0, 1 and 2 pass
          // unchanged, 7 becomes 3 and -5 becomes -1. A value that is no MQTT level therefore
          // stays outside 0 to 2 and cannot wrap round into a valid one.
          PublishSettings s;
          s.url = std::move(*m.url);
          s.topic = std::move(*m.topic);
          s.client_id = m.client_id.value_or("");
          s.username = m.username.value_or("");
          s.password_file = m.password_file.value_or("");
          s.ca_file = m.ca_file.value_or("");
          s.cert_file = m.cert_file.value_or("");
          s.key_file = m.key_file.value_or("");
          // Out of int's range is out of the allowed range all the same.
          s.qos = m.qos ? static_cast<int>(std::clamp<std::int64_t>(*m.qos, -1, 3)) : 1;
          s.buffer_seconds = m.buffer_seconds;
          s.buffer_bytes = m.buffer_bytes;
          to.publish(publish_cmd::Start{std::move(s)});
        }},
    PageCommand{"set_broker_password", "url, username, password", Publish,
                "keep a broker's password in the desktop's secret store (the bridge: none)",
                [](M& m, const T& to) {
                  // All three are needed: the password is kept for a user name at a broker's URL,
                  // so none of them has a sensible default.
                  if (!m.url || !m.username || !m.password) {
                    to.post(
                        PublishingError{"set_broker_password needs url, username and password"});
                    return;
                  }
                  to.publish(publish_cmd::KeepPassword{std::move(*m.url), std::move(*m.username),
                                                       std::move(*m.password)});
                }},
    PageCommand{"stop_publishing", "", Publish, "stop publishing, after what is on its way",
                [](M&, const T& to) { to.publish(publish_cmd::Stop{}); }},
    PageCommand{"save_settings", "settings", Settings,
                "merge members into the kept settings (without --settings: nothing)",
                [](M& m, const T& to) {
                  const PageContext& c = to.context();
                  if (!c.settings || !m.settings) return;
                  // Read before the merge, to tell afterwards whether this save changed the
                  // switch.
                  const bool reconnect = auto_reconnect_of(c.settings->values());
                  c.settings->merge(*m.settings);
                  // Compares the effective values, not the raw members. If the setting was absent,
                  // it counted as on: saving true changes nothing and sends nothing, while saving
                  // false switches both workers off. As the two values differ here, !reconnect is
                  // the new one.
                  if (auto_reconnect_of(c.settings->values()) != reconnect) {
                    set_auto_reconnect(c.ble_commands, c.uart_commands, !reconnect);
                  }
                }},
    PageCommand{"save_chart_image", "png, path", Host,
                "write the chart's PNG image, in base64, to a file (no path: ask)",
                [](M& m, const T& to) {
                  if (!m.png) {
                    to.post(ExportError{"save_chart_image needs the image's png"});
                    return;
                  }
                  // Decoded before anything is posted, so a malformed image is answered with the
                  // decoder's own error text and no dialog opens for it.
                  auto bytes = chart_image_bytes(*m.png);
                  if (!bytes) {
                    to.post(ExportError{std::move(bytes).error()});
                    return;
                  }
                  // The loop handler writes the file, or asks for a path first when there is none.
                  to.post(SaveChartImage{std::move(bytes).value(), std::move(m.path)});
                }},
    PageCommand{"toggle_fullscreen", "", Host, "enter or leave full screen (no window: nothing)",
                [](M&, const T& to) { to.post(ToggleFullscreen{}); }},
    PageCommand{"exit_app", "", Host, "end the program",
                [](M&, const T& to) { to.post(ExitApp{}); }},
};

}  // namespace

// The span views a constant array of static lifetime, so it stays valid as long as the program
// runs.
std::span<const PageCommand> page_commands() { return kCommands; }

// The match is exact and case-sensitive. The result points into the table, so the caller does not
// own it; null means an unknown action.
const PageCommand* find_page_command(std::string_view action) {
  const auto* found = std::find_if(kCommands.begin(), kCommands.end(),
                                   [&](const PageCommand& c) { return c.action == action; });
  return found == kCommands.end() ? nullptr : found;
}

bool asks_to_exit(std::string_view text) {
  // Only a text that names it, plainly or through an escape, is decoded: the
  // other lines, up to megabytes of payload, are decoded once, by the loop.
  if (text.size() > kMaxPageCommandBytes) return false;
  if (text.find("exit_app") == std::string_view::npos &&
      text.find("\\u") == std::string_view::npos) {
    return false;
  }
  const auto decoded = decode_ipc_message(text);
  // The action itself decides: a send_command whose payload is "exit_app" gets past the text
  // search but gives false here.
  return decoded.ok() && decoded.value().action == "exit_app";
}

// A text that is too long, cannot be decoded or names an unknown action is dropped without an
// answer to the page. The size is checked first, so an oversized text is never decoded.
void handle_page_message(const PageContext& context, std::string_view text) {
  if (text.size() > kMaxPageCommandBytes) return;
  auto decoded = decode_ipc_message(text);
  if (!decoded.ok()) return;
  if (const PageCommand* command = find_page_command(decoded.value().action)) {
    // Passed as a mutable message because the entry moves members out of it; nothing may read the
    // message after this call.
    command->run(decoded.value(), CommandTargets(context));
  }
}

}  // namespace lumerith
