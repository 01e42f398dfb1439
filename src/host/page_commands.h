#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "spine/command_queue.h"
#include "spine/commands.h"
#include "spine/event_proxy.h"
#include "spine/record_fields.h"
#include "spine/records.h"
#include "spine/result.h"

namespace lumerith {

class SettingsStore;

// One decoded page command. Optional members that were absent or null are empty.
struct IpcMessage {
  std::string action;
  std::optional<bool> filter_tarvoni;
  std::optional<BleDeviceInfo> device;
  std::optional<std::string> payload;
  std::optional<std::string> mode;
  std::optional<UartConfig> uart_config;
  std::optional<std::string> line_ending;
  std::optional<bool> is_hex;
  std::optional<bool> dtr;
  std::optional<bool> rts;
  std::optional<bool> parse_telemetry;
  std::optional<std::string> path;
  std::optional<std::int64_t> session;
  std::optional<std::int64_t> id;
  std::optional<double> from_ms;
  std::optional<double> to_ms;
  std::optional<double> points;
  std::optional<std::string> url;
  std::optional<std::string> topic;
  std::optional<std::string> client_id;
  std::optional<std::string> username;
  std::optional<std::string> password_file;
  std::optional<std::string> ca_file;
  std::optional<std::string> cert_file;
  std::optional<std::string> key_file;
  std::optional<std::int64_t> qos;
  std::optional<std::int64_t> buffer_seconds;
  std::optional<std::int64_t> buffer_bytes;
  std::optional<std::string> password;  // set_broker_password's alone
  // Any JSON object, kept whole: the settings the page saves.
  std::optional<nlohmann::json> settings;
  std::optional<std::string> png;
};

// The members the page may send; only `action` is always there.
constexpr auto record_fields(std::type_identity<IpcMessage>) {
  using R = IpcMessage;
  return std::tuple{
      Field{"action", &R::action},
      Field{"filter_tarvoni", &R::filter_tarvoni, Presence::Optional},
      Field{"device", &R::device, Presence::Optional},
      Field{"payload", &R::payload, Presence::Optional},
      Field{"mode", &R::mode, Presence::Optional},
      Field{"uart_config", &R::uart_config, Presence::Optional},
      Field{"line_ending", &R::line_ending, Presence::Optional},
      Field{"is_hex", &R::is_hex, Presence::Optional},
      Field{"dtr", &R::dtr, Presence::Optional},
      Field{"rts", &R::rts, Presence::Optional},
      Field{"parse_telemetry", &R::parse_telemetry, Presence::Optional},
      Field{"path", &R::path, Presence::Optional},
      Field{"session", &R::session, Presence::Optional},
      Field{"id", &R::id, Presence::Optional},
      Field{"from_ms", &R::from_ms, Presence::Optional},
      Field{"to_ms", &R::to_ms, Presence::Optional},
      Field{"points", &R::points, Presence::Optional},
      Field{"url", &R::url, Presence::Optional},
      Field{"topic", &R::topic, Presence::Optional},
      Field{"client_id", &R::client_id, Presence::Optional},
      Field{"username", &R::username, Presence::Optional},
      Field{"password_file", &R::password_file, Presence::Optional},
      Field{"ca_file", &R::ca_file, Presence::Optional},
      Field{"cert_file", &R::cert_file, Presence::Optional},
      Field{"key_file", &R::key_file, Presence::Optional},
      Field{"qos", &R::qos, Presence::Optional},
      Field{"buffer_seconds", &R::buffer_seconds, Presence::Optional},
      Field{"buffer_bytes", &R::buffer_bytes, Presence::Optional},
      Field{"password", &R::password, Presence::Optional},
      Field{"settings", &R::settings, Presence::Optional},
      Field{"png", &R::png, Presence::Optional},
  };
}

// Decodes one posted text; the error says why it was rejected (never shown).
Result<IpcMessage> decode_ipc_message(std::string_view text);

// True when the text is one JSON value with no duplicate member in any object
// and nesting within the decoder's bound: the JSON layer under the decoder.
bool is_acceptable_json(std::string_view text);

// Deeper nesting than this is rejected before it costs anything.
inline constexpr std::size_t kMaxJsonDepth = 64;

// The longest page command taken, in bytes. The longest the page sends is a
// uart_send of a full command field: WebKit lets a text field take 524,288
// characters, which JSON writes in at most six bytes each (the escape of a
// control character), so a little over 3 MiB. Longer text is dropped before
// it is decoded, and the bridge drops a longer line without holding it.
inline constexpr std::size_t kMaxPageCommandBytes = std::size_t{4} << 20;

// The window as ui_ready reports it: inner size in physical pixels.
struct WindowNow {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale_factor = 1.0;
  bool is_fullscreen = false;
};

// What the page-command handler holds: it never changes the window.
struct PageContext {
  EventProxy events;
  Sender<BleCommand> ble_commands;
  Sender<UartCommand> uart_commands;
  double initial_scale_factor = 1.0;
  std::uint32_t screen_width = 0;
  std::uint32_t screen_height = 0;
  // Reads the window as it is now, on the UI thread; none where there is no
  // window (the bridge) or not yet one. Without it ui_ready reports the
  // screen's size as the window's, at the initial scale factor.
  std::function<std::optional<WindowNow>()> window_now;
  // The session store's queue; a closed one where nothing keeps sessions.
  Sender<SessionCommand> session_commands;
  // The publisher's queue; a closed one where nothing publishes.
  Sender<PublishCommand> publish_commands;
  // The user's settings, on the UI thread; none where none are kept (the
  // bridge without --settings).
  SettingsStore* settings = nullptr;
};

// What the page is told, once, when a worker's queue is full and commands are
// dropped; it hears it again after the worker has caught up.
inline constexpr std::string_view kBleCommandsDropped =
    "BLE commands dropped: the BLE link is still busy with earlier ones; wait for it to answer "
    "and try again";
inline constexpr std::string_view kUartCommandsDropped =
    "Serial commands dropped: the serial port is still busy with earlier ones; wait for it to "
    "answer and try again";

// Where a page command goes: to the BLE link's worker, the serial port's
// worker, the session store's thread, the publisher's thread, the user's
// settings (kept on the UI thread, written by a thread of their own), or the
// host itself (the loop handler and the file recorder).
enum class CommandDestination { Ble, Uart, Sessions, Publish, Settings, Host };

// What a command's handler may reach. A full worker queue drops the command
// and the first drop says so; posts refused at the ending are ignored.
class CommandTargets {
 public:
  explicit CommandTargets(const PageContext& context) : context_(context) {}
  const PageContext& context() const { return context_; }
  void post(AppEvent event) const;
  void ble(BleCommand command) const;
  void uart(UartCommand command) const;
  // Never dropped: the store answers every question, however busy.
  void sessions(SessionCommand command) const;
  // Never dropped either: a start or stop is answered, however busy.
  void publish(PublishCommand command) const;

 private:
  const PageContext& context_;
};

// One page command: its action, the decoder members it reads (comma
// separated, as the documentation lists them), where it goes, a line for
// `--help`, and what it does with a decoded message.
struct PageCommand {
  std::string_view action;
  std::string_view members;
  CommandDestination destination;
  std::string_view summary;
  void (*run)(IpcMessage& message, const CommandTargets& to);
};

// Every command the page may send, in the order the documentation lists them.
std::span<const PageCommand> page_commands();

// The command named `action`, or null.
const PageCommand* find_page_command(std::string_view action);

// Decodes the text and routes it; anything that cannot be handled, or longer
// than kMaxPageCommandBytes, is dropped without a trace. A command the worker's
// full queue cannot take is dropped with kBleCommandsDropped or
// kUartCommandsDropped.
void handle_page_message(const PageContext& context, std::string_view text);

// True when handle_page_message would take `text` as exit_app. The bridge's
// input thread asks, so that the ending's guard is armed even while the main
// thread is stuck writing events nobody reads and cannot take the command.
bool asks_to_exit(std::string_view text);

}  // namespace lumerith
