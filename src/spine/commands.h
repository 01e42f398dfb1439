#pragma once

#include <memory>
#include <string>
#include <variant>

#include "spine/completion.h"
#include "spine/records.h"

namespace lumerith {

// Commands both workers take. Drain reports `done` once every command queued
// before it has been handled and its events posted. Shutdown ends the worker:
// its link is closed first (a serial port's exclusive mode and lock released,
// a partial line not yet posted dropped), then `done` is reported.
struct DrainCommand {
  std::shared_ptr<Completion> done;
  bool operator==(const DrainCommand&) const = default;
};
struct ShutdownCommand {
  std::shared_ptr<Completion> done;
  bool operator==(const ShutdownCommand&) const = default;
};

// Commands the UI thread queues for the BLE worker.
namespace ble_cmd {
struct StartScan {
  bool filter_tarvoni = true;
  bool operator==(const StartScan&) const = default;
};
struct StopScan {
  bool operator==(const StopScan&) const = default;
};
struct Connect {
  BleDeviceInfo device;
  bool operator==(const Connect&) const = default;
};
struct Disconnect {
  bool operator==(const Disconnect&) const = default;
};
struct SendCommand {
  std::string payload;
  bool operator==(const SendCommand&) const = default;
};
struct SetMode {
  std::string mode;
  bool operator==(const SetMode&) const = default;
};
using Drain = DrainCommand;
using Shutdown = ShutdownCommand;
}  // namespace ble_cmd

using BleCommand =
    std::variant<ble_cmd::StartScan, ble_cmd::StopScan, ble_cmd::Connect, ble_cmd::Disconnect,
                 ble_cmd::SendCommand, ble_cmd::SetMode, ble_cmd::Drain, ble_cmd::Shutdown>;

// Commands the UI thread queues for the serial worker.
namespace uart_cmd {
struct ListPorts {
  bool operator==(const ListPorts&) const = default;
};
struct Connect {
  UartConfig config;
  bool operator==(const Connect&) const = default;
};
struct Disconnect {
  bool operator==(const Disconnect&) const = default;
};
struct Send {
  std::string payload;
  std::string line_ending = "crlf";
  bool is_hex = false;
  bool operator==(const Send&) const = default;
};
struct SetLines {
  bool dtr = true;
  bool rts = true;
  bool operator==(const SetLines&) const = default;
};
struct SetTelemetrySync {
  bool parse_telemetry = true;
  bool operator==(const SetTelemetrySync&) const = default;
};
using Drain = DrainCommand;
using Shutdown = ShutdownCommand;
}  // namespace uart_cmd

using UartCommand = std::variant<uart_cmd::ListPorts, uart_cmd::Connect, uart_cmd::Disconnect,
                                 uart_cmd::Send, uart_cmd::SetLines, uart_cmd::SetTelemetrySync,
                                 uart_cmd::Drain, uart_cmd::Shutdown>;

}  // namespace lumerith
