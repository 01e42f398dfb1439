#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "records.h"

namespace lumerith {

// Everything the native side tells the page. Declaration order is the
// variant order, and each struct knows its event name.
struct BleScanStarted { static constexpr const char* name = "ble_scan_started"; };
struct BleScanResults {
  static constexpr const char* name = "ble_scan_results";
  std::vector<BleDeviceInfo> devices;
};
struct BleScanFinished { static constexpr const char* name = "ble_scan_finished"; };
struct BleConnecting {
  static constexpr const char* name = "ble_connecting";
  std::string device_name;
};
struct BleConnected {
  static constexpr const char* name = "ble_connected";
  BleDeviceInfo device;
};
struct BleDisconnected { static constexpr const char* name = "ble_disconnected"; };
struct BleError {
  static constexpr const char* name = "ble_error";
  std::string message;
};
struct BleFrame {
  static constexpr const char* name = "ble_frame";
  std::string raw;
  std::string timestamp;
  std::vector<Measurement> parsed;
};
struct BleTx {
  static constexpr const char* name = "ble_tx";
  std::string payload;
  std::string timestamp;
};
struct UartPorts {
  static constexpr const char* name = "uart_ports";
  std::vector<UartPortInfo> ports;
};
struct UartConnected {
  static constexpr const char* name = "uart_connected";
  UartConfig config;
};
struct UartDisconnected { static constexpr const char* name = "uart_disconnected"; };
struct UartError {
  static constexpr const char* name = "uart_error";
  std::string message;
};
struct UartRx {
  static constexpr const char* name = "uart_rx";
  std::string raw;
  std::string hex;
  std::uint64_t byte_len = 0;
  std::string timestamp;
  std::vector<Measurement> parsed;
};
struct UartTx {
  static constexpr const char* name = "uart_tx";
  std::string payload;
  std::string hex;
  std::uint64_t byte_len = 0;
  std::string timestamp;
};
struct WindowInfo {
  static constexpr const char* name = "window_info";
  std::uint32_t screen_width = 0;
  std::uint32_t screen_height = 0;
  double scale_factor = 1.0;
  std::uint32_t win_width = 0;
  std::uint32_t win_height = 0;
  bool is_fullscreen = false;
};
// These two only travel from the page-command handler to the loop handler.
struct ToggleFullscreen { static constexpr const char* name = "toggle_fullscreen"; };
struct ExitApp { static constexpr const char* name = "exit_app"; };

using AppEvent = std::variant<BleScanStarted, BleScanResults, BleScanFinished, BleConnecting,
                              BleConnected, BleDisconnected, BleError, BleFrame, BleTx, UartPorts,
                              UartConnected, UartDisconnected, UartError, UartRx, UartTx,
                              WindowInfo, ToggleFullscreen, ExitApp>;

// The event's name as the page knows it.
inline const char* event_name(const AppEvent& event) {
  return std::visit([](const auto& e) { return std::decay_t<decltype(e)>::name; }, event);
}

}  // namespace lumerith
