#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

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

// Both workers take it: whether a link that ends without the user asking is
// opened again on its own (on until told otherwise).
struct SetAutoReconnectCommand {
  bool on = true;
  bool operator==(const SetAutoReconnectCommand&) const = default;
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
// Queued by the link's own watch when the board's link drops; `link` names
// the connection it was about, so a drop of one already let go of is ignored.
struct LinkLost {
  std::uint64_t link = 0;
  bool operator==(const LinkLost&) const = default;
};
using SetAutoReconnect = SetAutoReconnectCommand;
using Drain = DrainCommand;
using Shutdown = ShutdownCommand;
}  // namespace ble_cmd

using BleCommand =
    std::variant<ble_cmd::StartScan, ble_cmd::StopScan, ble_cmd::Connect, ble_cmd::Disconnect,
                 ble_cmd::SendCommand, ble_cmd::SetMode, ble_cmd::LinkLost,
                 ble_cmd::SetAutoReconnect, ble_cmd::Drain, ble_cmd::Shutdown>;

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
// Queued by the port watch: serial devices may have come or gone.
struct PortsChanged {
  bool operator==(const PortsChanged&) const = default;
};
using SetAutoReconnect = SetAutoReconnectCommand;
using Drain = DrainCommand;
using Shutdown = ShutdownCommand;
}  // namespace uart_cmd

using UartCommand =
    std::variant<uart_cmd::ListPorts, uart_cmd::Connect, uart_cmd::Disconnect, uart_cmd::Send,
                 uart_cmd::SetLines, uart_cmd::SetTelemetrySync, uart_cmd::PortsChanged,
                 uart_cmd::SetAutoReconnect, uart_cmd::Drain, uart_cmd::Shutdown>;

// One reading as the sessions keep it: Unix milliseconds, and no value for
// an open input or a value that is not a finite number.
struct SessionReading {
  std::int64_t t_ms = 0;
  std::string mode;
  std::optional<double> value;
  std::string unit;
  bool open = false;
  bool operator==(const SessionReading&) const = default;
};

// Commands for the session store's thread: the UI thread's readings and the
// lives of its links' sessions, and the page's questions. `live` names a
// session the UI thread began, before the store has given it an id.
namespace session_cmd {
struct Begin {
  std::uint64_t live = 0;
  std::string link;
  std::string device;
  std::int64_t started_ms = 0;
  bool operator==(const Begin&) const = default;
};
struct Readings {
  std::uint64_t live = 0;
  std::vector<SessionReading> readings;
  bool operator==(const Readings&) const = default;
};
struct End {
  std::uint64_t live = 0;
  std::int64_t ended_ms = 0;
  bool operator==(const End&) const = default;
};
// Ends every live session and writes out everything queued, then calls `done`.
struct Close {
  std::int64_t ended_ms = 0;
  std::function<void()> done;
  bool operator==(const Close& other) const { return ended_ms == other.ended_ms; }
};
struct List {
  bool operator==(const List&) const = default;
};
// Without `session`: the live session that had the latest reading.
struct Query {
  std::optional<std::int64_t> session;
  std::string mode;
  double from_ms = 0;
  double to_ms = 0;
  double points = 0;
  bool operator==(const Query&) const = default;
};
struct Delete {
  std::int64_t id = 0;
  bool operator==(const Delete&) const = default;
};
struct Export {
  std::int64_t id = 0;
  std::string path;
  std::optional<double> from_ms;
  std::optional<double> to_ms;
  bool operator==(const Export&) const = default;
};
struct Import {
  std::string path;
  bool operator==(const Import&) const = default;
};
}  // namespace session_cmd

using SessionCommand = std::variant<session_cmd::Begin, session_cmd::Readings, session_cmd::End,
                                    session_cmd::Close, session_cmd::List, session_cmd::Query,
                                    session_cmd::Delete, session_cmd::Export, session_cmd::Import>;

// Where and how to publish, as the page sent it (checked on the publisher's
// thread). A password comes only from a file, never in a command.
struct PublishSettings {
  std::string url;
  std::string topic;
  std::string client_id;
  std::string username;
  std::string password_file;
  std::string ca_file;
  std::string cert_file;
  std::string key_file;
  int qos = 1;
  // How long and how much the outage buffer keeps; none: the publisher's defaults.
  std::optional<std::int64_t> buffer_seconds;
  std::optional<std::int64_t> buffer_bytes;
  bool operator==(const PublishSettings&) const = default;
};

// Commands for the publisher's thread: the page's start and stop, and the
// readings the UI thread hands on while publishing. `lost` counts the
// readings the full queue left out before these.
namespace publish_cmd {
struct Start {
  PublishSettings settings;
  bool operator==(const Start&) const = default;
};
struct Stop {
  bool operator==(const Stop&) const = default;
};
// A password the user typed, for the secret store; never in an event or a log.
struct KeepPassword {
  std::string url;
  std::string username;
  std::string password;
  bool operator==(const KeepPassword&) const = default;
};
struct Readings {
  std::vector<PublishedReading> readings;
  std::uint64_t lost = 0;
  bool operator==(const Readings&) const = default;
};
}  // namespace publish_cmd

using PublishCommand = std::variant<publish_cmd::Start, publish_cmd::Stop,
                                    publish_cmd::KeepPassword, publish_cmd::Readings>;

}  // namespace lumerith
