#include "host/page_commands.h"

namespace lumerith {

void handle_page_message(const PageContext& context, std::string_view text) {
  if (text.size() > kMaxPageCommandBytes) return;
  auto decoded = decode_ipc_message(text);
  if (!decoded.ok()) return;
  IpcMessage& m = decoded.value();
  const std::string& action = m.action;

  // Refused posts and offers to a worker that is gone are ignored. A full
  // queue drops the command without waiting, and the first drop says so.
  const auto post = [&](AppEvent e) { (void)context.events.send(std::move(e)); };
  const auto ble = [&](BleCommand c) {
    if (context.ble_commands.offer(std::move(c)) == Offered::Dropped) {
      post(BleError{std::string(kBleCommandsDropped)});
    }
  };
  const auto uart = [&](UartCommand c) {
    if (context.uart_commands.offer(std::move(c)) == Offered::Dropped) {
      post(UartError{std::string(kUartCommandsDropped)});
    }
  };

  if (action == "ui_ready") {
    WindowInfo info{context.screen_width, context.screen_height, context.initial_scale_factor,
                    context.screen_width, context.screen_height, false};
    // The window may already be maximised, or resized, when the page asks.
    if (const auto window = context.window_now ? context.window_now() : std::nullopt) {
      info.scale_factor = window->scale_factor;
      info.win_width = window->width;
      info.win_height = window->height;
      info.is_fullscreen = window->is_fullscreen;
    }
    post(std::move(info));
    uart(uart_cmd::ListPorts{});
  } else if (action == "start_scan") {
    ble(ble_cmd::StartScan{m.filter_tarvoni.value_or(true)});
  } else if (action == "stop_scan") {
    ble(ble_cmd::StopScan{});
  } else if (action == "connect") {
    if (m.device) ble(ble_cmd::Connect{std::move(*m.device)});
  } else if (action == "disconnect") {
    ble(ble_cmd::Disconnect{});
  } else if (action == "send_command") {
    if (m.payload) ble(ble_cmd::SendCommand{std::move(*m.payload)});
  } else if (action == "set_mode") {
    if (m.mode) ble(ble_cmd::SetMode{std::move(*m.mode)});
  } else if (action == "uart_list_ports") {
    uart(uart_cmd::ListPorts{});
  } else if (action == "uart_connect") {
    if (m.uart_config) uart(uart_cmd::Connect{std::move(*m.uart_config)});
  } else if (action == "uart_disconnect") {
    uart(uart_cmd::Disconnect{});
  } else if (action == "uart_send") {
    if (m.payload) {
      uart(uart_cmd::Send{std::move(*m.payload), m.line_ending.value_or("crlf"),
                          m.is_hex.value_or(false)});
    }
  } else if (action == "uart_set_lines") {
    uart(uart_cmd::SetLines{m.dtr.value_or(true), m.rts.value_or(true)});
  } else if (action == "uart_set_telemetry_sync") {
    uart(uart_cmd::SetTelemetrySync{m.parse_telemetry.value_or(true)});
  } else if (action == "start_recording") {
    post(FileStart{FileKind::Recording, std::move(m.path)});
  } else if (action == "stop_recording") {
    post(FileStop{FileKind::Recording});
  } else if (action == "start_capture") {
    post(FileStart{FileKind::Capture, std::move(m.path)});
  } else if (action == "stop_capture") {
    post(FileStop{FileKind::Capture});
  } else if (action == "toggle_fullscreen") {
    post(ToggleFullscreen{});
  } else if (action == "exit_app") {
    post(ExitApp{});
  }
}

}  // namespace lumerith
