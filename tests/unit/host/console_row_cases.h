#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "spine/app_event.h"

namespace lumerith::testing {

// One event and the console row it makes: "LINK KIND text" as the capture file
// writes it after the time, or empty when the event makes no row. The page's
// consoles show the same kind and text; a page test checks them against this
// table through tests/unit/host/console_rows_fixture.cpp.
struct ConsoleRowCase {
  AppEvent event;
  std::string line;
};

// 2026-12-31T09:11:12.131Z: the time stamp of the events that carry one.
inline const EventInstant kConsoleRowAt{std::chrono::milliseconds(1798708272131)};

// In order: each row depends on the events before it (the simulator's link
// name, the number of devices a scan found).
inline std::vector<ConsoleRowCase> console_row_cases() {
  const EventInstant kAt = kConsoleRowAt;
  const auto volts = [](double v) { return Measurement{"voltage", v, "3.30", "V", false, v / 10}; };
  const BleDeviceInfo sim{"Tarvoni KX-R9 (Demo Simulator)", "AA:BB:CC:11:22:33", 1, -46, true};
  const BleDeviceInfo board{"Tarvoni KX-R9", "D8:3A:DD:01:02:0F", 2, -60, false};
  const UartConfig config{"/dev/ttyUSB0", 115200, 8, "even", "1", "hardware", true, false, true};
  return {
      {BleScanStarted{}, "BLE SYS Started BLE advertisement scan..."},
      {BleScanResults{{board, board}}, ""},
      {BleScanFinished{}, "BLE SYS BLE scan finished (2 peripheral(s) found)"},
      {BleConnecting{sim.name}, "BLE SYS Connecting to Tarvoni KX-R9 (Demo Simulator)..."},
      {BleConnected{sim},
       "SIM SYS BLE connected: Tarvoni KX-R9 (Demo Simulator) [AA:BB:CC:11:22:33]"},
      {BleTx{"<V", "09:11:12.131", kAt}, "SIM TX <V"},
      {BleFrame{"V: 3.30 V", "09:11:12.131", {volts(3.3)}, kAt}, "SIM RX V: 3.30 V"},
      {BleDisconnected{}, "SIM SYS BLE disconnected"},
      {BleConnected{board}, "BLE SYS BLE connected: Tarvoni KX-R9 [D8:3A:DD:01:02:0F]"},
      {BleError{"BLE is not connected."}, "BLE ERR BLE is not connected."},
      {BleDisconnected{true}, "BLE SYS BLE disconnected"},
      {BleReconnecting{board, 1, 1000},
       "BLE SYS Reconnecting to Tarvoni KX-R9 in 1 s (attempt 1)..."},
      {BleReconnecting{board, 7, 30000},
       "BLE SYS Reconnecting to Tarvoni KX-R9 in 30 s (attempt 7)..."},
      {UartPorts{}, ""},
      {UartConnected{config},
       "UART SYS UART connected: /dev/ttyUSB0 @ 115200 8E1 (Flow: HARDWARE, DTR=ON, RTS=OFF)"},
      {UartTx{"HELP", "48 45 4C 50 0D 0A", 6, "09:11:12.131", kAt},
       "UART TX HELP [48 45 4C 50 0D 0A]"},
      {UartRx{"ok", "6F 6B 0A", 3, "09:11:12.131", {}, kAt}, "UART RX ok [6F 6B 0A]"},
      {UartError{"UART ReadFile error on /dev/ttyUSB0 (Error 5)"},
       "UART ERR UART ReadFile error on /dev/ttyUSB0 (Error 5)"},
      {UartDisconnected{}, "UART SYS UART port disconnected."},
      {UartReconnecting{"/dev/ttyUSB0"},
       "UART SYS Reconnecting to /dev/ttyUSB0 once it is back..."},
      {WindowInfo{}, ""},
      {RecordingStarted{"/tmp/r.csv", 1}, "BLE SYS Recording readings to /tmp/r.csv"},
      {RecordingError{"Recording stopped: /tmp/r.csv: No space left on device (Error 28)", 1},
       "BLE ERR Recording stopped: /tmp/r.csv: No space left on device (Error 28)"},
      {RecordingStopped{"/tmp/r.csv", 1, 1}, "BLE SYS Recorded 1 row to /tmp/r.csv"},
      {RecordingStopped{"/tmp/r.csv", 1234567, 2}, "BLE SYS Recorded 1,234,567 rows to /tmp/r.csv"},
      {CaptureStarted{"/tmp/c.log", 3}, "BLE SYS Capturing console traffic to /tmp/c.log"},
      {CaptureStopped{"/tmp/c.log", 7, 3}, ""},
  };
}

}  // namespace lumerith::testing
