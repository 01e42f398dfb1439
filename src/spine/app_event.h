#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "records.h"
#include "spine/record_fields.h"

namespace lumerith {

// Everything the native side tells the page. Declaration order is the
// variant order, and each struct knows its event name and says what its
// `payload` carries in `carries`: nothing (`kNothing`), one of its members (a
// pointer to it), or an object of the members its record_fields list
// (`kItsFields`); a member not listed there never reaches the page. The writer
// refuses to compile an event that does not say.
struct NoPayload {};
struct FieldsPayload {};
inline constexpr NoPayload kNothing{};
inline constexpr FieldsPayload kItsFields{};

// When an event with a `timestamp` happened, so that a file row can name the
// same instant with its date; the epoch when nobody set it.
using EventInstant = std::chrono::system_clock::time_point;
struct BleScanStarted {
  static constexpr const char* name = "ble_scan_started";
  static constexpr NoPayload carries = kNothing;
};
struct BleScanResults {
  static constexpr const char* name = "ble_scan_results";
  std::vector<BleDeviceInfo> devices;
  static constexpr auto carries = &BleScanResults::devices;
};
struct BleScanFinished {
  static constexpr const char* name = "ble_scan_finished";
  static constexpr NoPayload carries = kNothing;
};
struct BleConnecting {
  static constexpr const char* name = "ble_connecting";
  std::string device_name;
  static constexpr auto carries = &BleConnecting::device_name;
};
// `reconnected` and `coming_back` never reach the page: they tell the
// sessions that the worker brought the link back, or will try to.
struct BleConnected {
  static constexpr const char* name = "ble_connected";
  BleDeviceInfo device;
  static constexpr auto carries = &BleConnected::device;
  bool reconnected = false;
};
struct BleDisconnected {
  static constexpr const char* name = "ble_disconnected";
  static constexpr NoPayload carries = kNothing;
  bool coming_back = false;
};
// The board's link dropped without the user asking: the next try to open it
// again, the `attempt`-th, comes in `in_ms`.
struct BleReconnecting {
  static constexpr const char* name = "ble_reconnecting";
  static constexpr FieldsPayload carries = kItsFields;
  BleDeviceInfo device;
  std::uint32_t attempt = 0;
  std::int64_t in_ms = 0;
};
constexpr auto record_fields(std::type_identity<BleReconnecting>) {
  using R = BleReconnecting;
  return std::tuple{
      Field{"device", &R::device},
      Field{"attempt", &R::attempt},
      Field{"in_ms", &R::in_ms},
  };
}
struct BleError {
  static constexpr const char* name = "ble_error";
  std::string message;
  static constexpr auto carries = &BleError::message;
};
struct BleFrame {
  static constexpr const char* name = "ble_frame";
  static constexpr FieldsPayload carries = kItsFields;
  std::string raw;
  std::string timestamp;
  std::vector<Measurement> parsed;
  EventInstant at{};
};
constexpr auto record_fields(std::type_identity<BleFrame>) {
  using R = BleFrame;
  return std::tuple{
      Field{"raw", &R::raw},
      Field{"timestamp", &R::timestamp},
      Field{"parsed", &R::parsed},
  };
}
struct BleTx {
  static constexpr const char* name = "ble_tx";
  static constexpr FieldsPayload carries = kItsFields;
  std::string payload;
  std::string timestamp;
  EventInstant at{};
};
constexpr auto record_fields(std::type_identity<BleTx>) {
  using R = BleTx;
  return std::tuple{
      Field{"payload", &R::payload},
      Field{"timestamp", &R::timestamp},
  };
}
struct UartPorts {
  static constexpr const char* name = "uart_ports";
  std::vector<UartPortInfo> ports;
  static constexpr auto carries = &UartPorts::ports;
};
// As for BLE: `reconnected` and `coming_back` are for the sessions only.
struct UartConnected {
  static constexpr const char* name = "uart_connected";
  UartConfig config;
  static constexpr auto carries = &UartConnected::config;
  bool reconnected = false;
};
struct UartDisconnected {
  static constexpr const char* name = "uart_disconnected";
  static constexpr NoPayload carries = kNothing;
  bool coming_back = false;
};
// The open port went away without the user asking: it is opened again, with
// the same settings, once it is back.
struct UartReconnecting {
  static constexpr const char* name = "uart_reconnecting";
  static constexpr FieldsPayload carries = kItsFields;
  std::string port_name;
};
constexpr auto record_fields(std::type_identity<UartReconnecting>) {
  using R = UartReconnecting;
  return std::tuple{Field{"port_name", &R::port_name}};
}
struct UartError {
  static constexpr const char* name = "uart_error";
  std::string message;
  static constexpr auto carries = &UartError::message;
};
struct UartRx {
  static constexpr const char* name = "uart_rx";
  static constexpr FieldsPayload carries = kItsFields;
  std::string raw;
  std::string hex;
  std::uint64_t byte_len = 0;
  std::string timestamp;
  std::vector<Measurement> parsed;
  EventInstant at{};
};
constexpr auto record_fields(std::type_identity<UartRx>) {
  using R = UartRx;
  return std::tuple{
      Field{"raw", &R::raw},           Field{"hex", &R::hex},
      Field{"byte_len", &R::byte_len}, Field{"timestamp", &R::timestamp},
      Field{"parsed", &R::parsed},
  };
}
struct UartTx {
  static constexpr const char* name = "uart_tx";
  static constexpr FieldsPayload carries = kItsFields;
  std::string payload;
  std::string hex;
  std::uint64_t byte_len = 0;
  std::string timestamp;
  EventInstant at{};
};
constexpr auto record_fields(std::type_identity<UartTx>) {
  using R = UartTx;
  return std::tuple{
      Field{"payload", &R::payload},
      Field{"hex", &R::hex},
      Field{"byte_len", &R::byte_len},
      Field{"timestamp", &R::timestamp},
  };
}
// Which of the two files a user may write: readings or console traffic.
enum class FileKind { Recording, Capture };

// The files' events, one set for each kind of file. `file` tells one file
// from the next of its kind; the page does not see it.
template <FileKind K>
struct FileStarted {
  static constexpr FileKind kind = K;
  static constexpr const char* name =
      K == FileKind::Recording ? "recording_started" : "capture_started";
  static constexpr FieldsPayload carries = kItsFields;
  std::string path;
  std::uint64_t file = 0;
};
template <FileKind K>
constexpr auto record_fields(std::type_identity<FileStarted<K>>) {
  return std::tuple{Field{"path", &FileStarted<K>::path}};
}
template <FileKind K>
struct FileStopped {
  static constexpr FileKind kind = K;
  static constexpr const char* name =
      K == FileKind::Recording ? "recording_stopped" : "capture_stopped";
  static constexpr FieldsPayload carries = kItsFields;
  std::string path;
  std::uint64_t rows = 0;
  std::uint64_t file = 0;
};
template <FileKind K>
constexpr auto record_fields(std::type_identity<FileStopped<K>>) {
  using R = FileStopped<K>;
  return std::tuple{Field{"path", &R::path}, Field{"rows", &R::rows}};
}
template <FileKind K>
struct FileFailed {
  static constexpr FileKind kind = K;
  static constexpr const char* name =
      K == FileKind::Recording ? "recording_error" : "capture_error";
  std::string message;
  std::uint64_t file = 0;
  static constexpr auto carries = &FileFailed::message;
};
using RecordingStarted = FileStarted<FileKind::Recording>;
using RecordingStopped = FileStopped<FileKind::Recording>;
using RecordingError = FileFailed<FileKind::Recording>;
using CaptureStarted = FileStarted<FileKind::Capture>;
using CaptureStopped = FileStopped<FileKind::Capture>;
using CaptureError = FileFailed<FileKind::Capture>;
struct WindowInfo {
  static constexpr const char* name = "window_info";
  static constexpr FieldsPayload carries = kItsFields;
  std::uint32_t screen_width = 0;
  std::uint32_t screen_height = 0;
  double scale_factor = 1.0;
  std::uint32_t win_width = 0;
  std::uint32_t win_height = 0;
  bool is_fullscreen = false;
};
constexpr auto record_fields(std::type_identity<WindowInfo>) {
  using R = WindowInfo;
  return std::tuple{
      Field{"screen_width", &R::screen_width}, Field{"screen_height", &R::screen_height},
      Field{"scale_factor", &R::scale_factor}, Field{"win_width", &R::win_width},
      Field{"win_height", &R::win_height},     Field{"is_fullscreen", &R::is_fullscreen},
  };
}
// The sessions kept of every link's readings.
struct SessionStarted {
  static constexpr const char* name = "session_started";
  static constexpr FieldsPayload carries = kItsFields;
  std::int64_t id = 0;
  std::string link;
  std::string device;
  std::string started_at;
};
constexpr auto record_fields(std::type_identity<SessionStarted>) {
  using R = SessionStarted;
  return std::tuple{Field{"id", &R::id}, Field{"link", &R::link}, Field{"device", &R::device},
                    Field{"started_at", &R::started_at}};
}
struct SessionEnded {
  static constexpr const char* name = "session_ended";
  static constexpr FieldsPayload carries = kItsFields;
  std::int64_t id = 0;
  std::uint64_t readings = 0;
};
constexpr auto record_fields(std::type_identity<SessionEnded>) {
  using R = SessionEnded;
  return std::tuple{Field{"id", &R::id}, Field{"readings", &R::readings}};
}
// Newest first.
struct SessionsList {
  static constexpr const char* name = "sessions";
  std::vector<SessionInfo> sessions;
  static constexpr auto carries = &SessionsList::sessions;
};
// One point of a history: its bucket's start (or the reading's time), min,
// max, mean and count.
using HistoryPoint = std::array<double, 5>;
struct History {
  static constexpr const char* name = "history";
  static constexpr FieldsPayload carries = kItsFields;
  std::int64_t session = 0;
  std::string mode;
  std::string unit;
  std::int64_t from_ms = 0;
  std::int64_t to_ms = 0;
  std::int64_t bucket_ms = 0;  // 0: every reading on its own
  std::vector<HistoryPoint> points;
  HistoryStats stats;
};
constexpr auto record_fields(std::type_identity<History>) {
  using R = History;
  return std::tuple{
      Field{"session", &R::session}, Field{"mode", &R::mode},   Field{"unit", &R::unit},
      Field{"from_ms", &R::from_ms}, Field{"to_ms", &R::to_ms}, Field{"bucket_ms", &R::bucket_ms},
      Field{"points", &R::points},   Field{"stats", &R::stats},
  };
}
struct HistoryError {
  static constexpr const char* name = "history_error";
  std::string message;
  static constexpr auto carries = &HistoryError::message;
};
struct ExportDone {
  static constexpr const char* name = "export_done";
  static constexpr FieldsPayload carries = kItsFields;
  std::string path;
  std::uint64_t rows = 0;
};
constexpr auto record_fields(std::type_identity<ExportDone>) {
  return std::tuple{Field{"path", &ExportDone::path}, Field{"rows", &ExportDone::rows}};
}
struct ExportError {
  static constexpr const char* name = "export_error";
  std::string message;
  static constexpr auto carries = &ExportError::message;
};
struct ChartSaved {
  static constexpr const char* name = "chart_saved";
  static constexpr FieldsPayload carries = kItsFields;
  std::string path;
};
constexpr auto record_fields(std::type_identity<ChartSaved>) {
  return std::tuple{Field{"path", &ChartSaved::path}};
}
struct SessionImported {
  static constexpr const char* name = "session_imported";
  static constexpr FieldsPayload carries = kItsFields;
  std::int64_t id = 0;
  std::uint64_t rows = 0;
  std::vector<SkippedLine> skipped;  // the first few
};
constexpr auto record_fields(std::type_identity<SessionImported>) {
  using R = SessionImported;
  return std::tuple{Field{"id", &R::id}, Field{"rows", &R::rows}, Field{"skipped", &R::skipped}};
}
struct ImportError {
  static constexpr const char* name = "import_error";
  std::string message;
  static constexpr auto carries = &ImportError::message;
};
// Publishing every reading to a lab's broker.
struct PublishingStarted {
  static constexpr const char* name = "publishing_started";
  static constexpr FieldsPayload carries = kItsFields;
  std::string url;
  std::string topic;
};
constexpr auto record_fields(std::type_identity<PublishingStarted>) {
  using R = PublishingStarted;
  return std::tuple{Field{"url", &R::url}, Field{"topic", &R::topic}};
}
struct PublishingStopped {
  static constexpr const char* name = "publishing_stopped";
  static constexpr FieldsPayload carries = kItsFields;
  std::uint64_t sent = 0;
  std::uint64_t dropped = 0;
};
constexpr auto record_fields(std::type_identity<PublishingStopped>) {
  using R = PublishingStopped;
  return std::tuple{Field{"sent", &R::sent}, Field{"dropped", &R::dropped}};
}
struct PublishingState {
  static constexpr const char* name = "publishing_state";
  static constexpr FieldsPayload carries = kItsFields;
  bool connected = false;
  std::uint64_t queued = 0;
  std::uint64_t sent = 0;
  std::uint64_t dropped = 0;
  bool operator==(const PublishingState&) const = default;
};
constexpr auto record_fields(std::type_identity<PublishingState>) {
  using R = PublishingState;
  return std::tuple{Field{"connected", &R::connected}, Field{"queued", &R::queued},
                    Field{"sent", &R::sent}, Field{"dropped", &R::dropped}};
}
struct PublishingError {
  static constexpr const char* name = "publishing_error";
  std::string message;
  static constexpr auto carries = &PublishingError::message;
};
// JSON text that goes out as it is: the settings, kept as their own document.
struct JsonText {
  std::string text = "{}";
};
// The user's settings as stored, after ui_ready's answers; `{}` when none are kept.
struct UserSettings {
  static constexpr const char* name = "settings";
  JsonText settings;
  static constexpr auto carries = &UserSettings::settings;
};
// The settings file could not be read or written; the program goes on.
struct SettingsError {
  static constexpr const char* name = "settings_error";
  std::string message;
  static constexpr auto carries = &SettingsError::message;
};
// These only travel from the page-command handler to the loop handler.
struct ToggleFullscreen {
  static constexpr const char* name = "toggle_fullscreen";
  static constexpr NoPayload carries = kNothing;
};
struct ExitApp {
  static constexpr const char* name = "exit_app";
  static constexpr NoPayload carries = kNothing;
};
// Start writing a file of this kind: to `path`, or where the user chooses.
struct FileStart {
  static constexpr const char* name = "file_start";
  static constexpr NoPayload carries = kNothing;
  FileKind kind = FileKind::Recording;
  std::optional<std::string> path;
};
struct FileStop {
  static constexpr const char* name = "file_stop";
  static constexpr NoPayload carries = kNothing;
  FileKind kind = FileKind::Recording;
};

// An export or import without a path: the loop handler asks the user for one.
struct AskSessionPath {
  static constexpr const char* name = "ask_session_path";
  static constexpr NoPayload carries = kNothing;
  bool is_import = false;
  std::int64_t id = 0;  // the session to export
  std::optional<double> from_ms;
  std::optional<double> to_ms;
};

// The chart as a PNG file's bytes, to be written to `path` or where the user
// chooses.
struct SaveChartImage {
  static constexpr const char* name = "save_chart_image";
  static constexpr NoPayload carries = kNothing;
  std::string png;
  std::optional<std::string> path;
};

using AppEvent =
    std::variant<BleScanStarted, BleScanResults, BleScanFinished, BleConnecting, BleConnected,
                 BleDisconnected, BleReconnecting, BleError, BleFrame, BleTx, UartPorts,
                 UartConnected, UartDisconnected, UartReconnecting, UartError, UartRx, UartTx,
                 WindowInfo, ToggleFullscreen, ExitApp, RecordingStarted, RecordingStopped,
                 RecordingError, CaptureStarted, CaptureStopped, CaptureError, FileStart, FileStop,
                 SessionStarted, SessionEnded, SessionsList, History, HistoryError, ExportDone,
                 ExportError, ChartSaved, SessionImported, ImportError, PublishingStarted,
                 PublishingStopped, PublishingState, PublishingError, UserSettings, SettingsError,
                 AskSessionPath, SaveChartImage>;

// The event's name as the page knows it.
inline const char* event_name(const AppEvent& event) {
  return std::visit([](const auto& e) { return std::decay_t<decltype(e)>::name; }, event);
}

}  // namespace lumerith
