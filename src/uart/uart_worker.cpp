#include "uart/uart_worker.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "spine/overloaded.h"
#include "spine/text.h"
#include "uart/hex_payload.h"
#include "uart/port_list.h"
#include "uart/telemetry_lines.h"
#include "uart/uart_port.h"

namespace lumerith {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kReadSize = 512;
constexpr std::size_t kChunkLimit = 512;
// A partial line is posted by the first empty read this long after its last byte.
constexpr Clock::duration kIdleFlush = 65ms;
// Events not yet delivered at which the worker stops reading, on top of
// those of its last read: a device that outruns the page then fills the
// driver's buffer (and meets its flow control) instead of our memory, while
// a page that keeps up takes a read of hundreds of short lines without the
// worker waiting for it.
constexpr std::size_t kMaxBacklog = 64;
// How often a held-back worker looks at the backlog again; commands that
// arrive meanwhile are served at once.
constexpr Clock::duration kBacklogRecheck = 1ms;
// How often a port that went away is tried again while no notice of a change
// comes: a device node behind a link in a folder nobody watches, or a
// pseudo-terminal, appears without one.
constexpr Clock::duration kReconnectRetry = 250ms;

std::string_view line_ending_bytes(std::string_view line_ending) {
  if (line_ending == "crlf") return "\r\n";
  if (line_ending == "lf") return "\n";
  if (line_ending == "cr") return "\r";
  return {};
}

std::string_view strip_cr_lf(std::string_view text) {
  const auto is_cr_lf = [](char c) { return c == '\r' || c == '\n'; };
  while (!text.empty() && is_cr_lf(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_cr_lf(text.back())) text.remove_suffix(1);
  return text;
}

// When a read returned, as the events of its chunks carry it.
struct ReceivedAt {
  explicit ReceivedAt(std::chrono::system_clock::time_point at)
      : at(at), timestamp(event_timestamp(at)) {}
  std::chrono::system_clock::time_point at;
  std::string timestamp;
};

// One non-empty chunk of received bytes as uart_rx, with the readings of its
// lines when `telemetry` is given. `cut_mid_line`: the chunk ended only
// because it was full.
void fill_uart_rx(UartRx& rx, std::span<const std::uint8_t> bytes, TelemetryLines* telemetry,
                  bool cut_mid_line, const ReceivedAt& received_at) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::string decoded;
  if (!is_valid_utf8(text)) decoded = decode_utf8_lossy(text);
  const std::string_view whole = decoded.empty() ? text : decoded;
  rx.raw = strip_cr_lf(whole);
  rx.hex = hex_text(bytes);
  rx.byte_len = bytes.size();
  if (telemetry != nullptr) telemetry->read(whole, cut_mid_line, rx.parsed);
  if (rx.raw.empty()) rx.raw.append("[").append(std::to_string(bytes.size())).append(" B]");
  rx.at = received_at.at;
  rx.timestamp = received_at.timestamp;
}

class UartWorker {
 public:
  UartWorker(Receiver<UartCommand>& commands, const EventProxy& events, SerialPortLayer& layer,
             PortListSource& port_list, PortWatch& watch, Clock& clock)
      : commands_(commands),
        events_(events),
        layer_(layer),
        port_list_(port_list),
        watch_(watch),
        clock_(clock),
        wake_read_(layer.read_waker()),
        last_receive_(clock.now()) {
    received_.reserve(1024);
  }

  void run() {
    // A command that comes while the port is open ends the read waiting for it.
    if (wake_read_) commands_.set_arrival_hook(wake_read_);
    // Watched first, so that a port that comes after the first list is told of.
    watch_.start([notices = commands_.notifier()] { notices.send(uart_cmd::PortsChanged{}); });
    post_ports();
    for (;;) {
      auto command = port_        ? held_back() ? commands_.receive_for(kBacklogRecheck, clock_)
                                                : commands_.try_receive()
                            : reconnect_ ? commands_.receive_for(until_next_try(), clock_)
                                  : commands_.receive();
      if (command.ok()) {
        if (auto* stop = std::get_if<uart_cmd::Shutdown>(&command.value())) {
          port_.reset();
          report_done(stop->done);
          return;
        }
        handle(std::move(command).value());
      } else if (command.error() == RecvError::Closed) {
        break;
      }
      if (reconnect_ && clock_.now() >= reconnect_->next_try) try_reopen();
      if (port_ && !held_back()) {
        // One command is taken per read, so the next one queued must not
        // wait for this read to time out.
        if (wake_read_ && !commands_.empty()) wake_read_();
        read_step();
      }
    }
    port_.reset();
  }

 private:
  // A port that went away without the user asking, to be opened again.
  struct Reconnect {
    UartConfig config;  // as it was when the port went
    std::optional<std::string> lasting_name;
    Clock::time_point next_try;
  };

  void post(AppEvent event) { (void)events_.send(std::move(event)); }
  bool held_back() const { return events_.backlog() >= kMaxBacklog + last_read_chunks_; }

  void post_ports() {
    listed_ = enumerate_serial_ports(port_list_);
    post(UartPorts{listed_});
  }

  void ports_changed() {
    // A burst of notices is one look at the ports.
    commands_.discard_front_while(
        [](const UartCommand& c) { return std::holds_alternative<uart_cmd::PortsChanged>(c); });
    if (enumerate_serial_ports(port_list_) != listed_) post_ports();
    if (reconnect_) reconnect_->next_try = clock_.now();
  }

  Clock::duration until_next_try() const {
    return std::max(Clock::duration::zero(), reconnect_->next_try - clock_.now());
  }

  // Ends the link to the port that went away; it is opened again later when
  // the user allows it.
  void lose_port(std::string failure) {
    // What arrived before the device went away is posted before the failure.
    flush_received();
    telemetry_.forget();
    post(UartError{std::move(failure)});
    const UartConfig config = port_->config();
    port_.reset();
    post(UartDisconnected{auto_reconnect_});
    if (!auto_reconnect_) return;
    reconnect_ = Reconnect{config, lasting_name_, clock_.now()};
    post(UartReconnecting{config.port_name});
  }

  void try_reopen() {
    UartConfig config = reconnect_->config;
    reconnect_->next_try = clock_.now() + kReconnectRetry;
    if (reconnect_->lasting_name) {
      // The same device, whatever number it came back under.
      auto now_at = port_list_.port_behind(*reconnect_->lasting_name);
      if (!now_at) return;
      config.port_name = std::move(*now_at);
    }
    auto opened = UartPort::open(config, layer_);
    if (!opened.ok()) return;
    reconnect_.reset();
    port_.emplace(std::move(opened).value());
    post(UartConnected{port_->config(), true});
  }

  // Without a port to open again: a link the user ended, or one the
  // worker gives up on, is down for the page.
  void stop_reconnecting() {
    if (std::exchange(reconnect_, std::nullopt)) post(UartDisconnected{});
  }

  void handle(UartCommand command) {
    std::visit(Overloaded{
                   [&](uart_cmd::ListPorts&) { post_ports(); },
                   [&](uart_cmd::Connect& c) { connect(c.config); },
                   [&](uart_cmd::Disconnect&) {
                     flush_received();
                     telemetry_.forget();
                     port_.reset();
                     reconnect_.reset();
                     post(UartDisconnected{});
                   },
                   [&](uart_cmd::Send& s) { send(s); },
                   [&](uart_cmd::SetLines& l) {
                     if (!port_) return;
                     const auto set = port_->set_lines(l.dtr, l.rts);
                     if (!set.ok()) {
                       post(UartError{lines_failure_text(port_->config().port_name, set.error())});
                     }
                   },
                   [&](uart_cmd::SetTelemetrySync& t) {
                     parse_telemetry_ = t.parse_telemetry;
                     // Lines read later do not follow on from one read before.
                     if (!parse_telemetry_) telemetry_.forget();
                   },
                   [&](uart_cmd::PortsChanged&) { ports_changed(); },
                   [&](uart_cmd::SetAutoReconnect& a) {
                     auto_reconnect_ = a.on;
                     if (!auto_reconnect_) stop_reconnecting();
                   },
                   [&](uart_cmd::Drain& d) { report_done(d.done); },
                   [&](uart_cmd::Shutdown&) {},
               },
               command);
  }

  void connect(const UartConfig& config) {
    // Bytes that came from the old port were received: they reach the page.
    flush_received();
    telemetry_.forget();
    // A link waiting to come back counts as up: the page shows it so.
    const bool was_connected = port_.has_value() || reconnect_.has_value();
    port_.reset();
    reconnect_.reset();
    parse_telemetry_ = config.parse_telemetry;
    auto opened = UartPort::open(config, layer_);
    if (!opened.ok()) {
      post(UartError{opened.error()});
      // Only a link that was up goes down; a port that never opened just says why.
      if (was_connected) post(UartDisconnected{});
      return;
    }
    port_.emplace(std::move(opened).value());
    lasting_name_ = port_list_.lasting_name(std::string(trim_white_space(config.port_name)));
    post(UartConnected{port_->config()});
  }

  void send(const uart_cmd::Send& command) {
    if (!port_) {
      post(UartError{"UART is not connected. Open UART Hardware Settings to connect."});
      return;
    }
    std::vector<std::uint8_t> bytes;
    if (command.is_hex) {
      auto decoded = decode_hex_payload(command.payload);
      if (!decoded.ok()) {
        post(UartError{decoded.error()});
        return;
      }
      bytes = std::move(decoded).value();
    } else {
      const std::string_view ending = line_ending_bytes(command.line_ending);
      bytes.assign(command.payload.begin(), command.payload.end());
      bytes.insert(bytes.end(), ending.begin(), ending.end());
    }
    auto written = port_->write(bytes);
    if (!written.ok()) {
      post(UartError{io_failure_text(port_->config().port_name, written.error())});
      return;
    }
    const std::span<const std::uint8_t> sent(bytes.data(), std::min(written.value(), bytes.size()));
    const auto at = std::chrono::system_clock::now();
    post(UartTx{command.payload, hex_text(sent), sent.size(), event_timestamp(at), at});
  }

  void read_step() {
    auto count = port_->read(scratch_);
    if (!count.ok()) {
      lose_port(io_failure_text(port_->config().port_name, count.error()));
      return;
    }
    const std::size_t n = std::min(count.value(), scratch_.size());
    if (n > 0) {
      last_receive_ = clock_.now();
      // Every chunk this read completes was received when it returned: one
      // clock reading and one time text serve them all.
      const ReceivedAt received_at(std::chrono::system_clock::now());
      // The chunks of one read leave together: a read of short lines holds
      // hundreds, and the page's side then wakes once for them.
      std::span<const std::uint8_t> rest(scratch_.data(), n);
      while (!rest.empty()) {
        const std::size_t room = kChunkLimit - received_.size();
        const std::size_t window = std::min(room, rest.size());
        // Up to the line feed that ends the chunk, or the chunk's room.
        const auto end = rest.begin() + static_cast<std::ptrdiff_t>(window);
        const auto lf_at = std::find(rest.begin(), end, std::uint8_t{0x0A});
        const bool lf = lf_at != end;
        const std::size_t take = static_cast<std::size_t>(lf_at - rest.begin()) + (lf ? 1 : 0);
        const auto piece = rest.first(take);
        rest = rest.subspan(take);
        if (!lf && take < room) {
          received_.insert(received_.end(), piece.begin(), piece.end());  // the line goes on
        } else if (received_.empty()) {
          cut_chunk(piece, !lf, received_at);  // the usual chunk: whole in this read
        } else {
          received_.insert(received_.end(), piece.begin(), piece.end());
          cut_chunk(received_, !lf, received_at);
          received_.clear();
        }
      }
      last_read_chunks_ = chunks_.size();
      events_.send_all(chunks_);
    } else if (!received_.empty() && clock_.now() - last_receive_ >= kIdleFlush) {
      flush_received();
    }
  }

  // The event is made where it is queued, since moving it costs about as
  // much as making it.
  void cut_chunk(std::span<const std::uint8_t> bytes, bool full, const ReceivedAt& received_at) {
    auto& rx = std::get<UartRx>(chunks_.emplace_back(std::in_place_type<UartRx>));
    fill_uart_rx(rx, bytes, parse_telemetry_ ? &telemetry_ : nullptr, full, received_at);
  }

  void flush_received() {
    if (received_.empty()) return;
    // Bytes stop here (silence, a disconnect, a failure): their last line is done.
    cut_chunk(received_, false, ReceivedAt(std::chrono::system_clock::now()));
    received_.clear();
    events_.send_all(chunks_);
  }

  Receiver<UartCommand>& commands_;
  const EventProxy& events_;
  SerialPortLayer& layer_;
  PortListSource& port_list_;
  PortWatch& watch_;
  Clock& clock_;
  ReadWaker wake_read_;
  std::optional<UartPort> port_;
  std::optional<std::string> lasting_name_;  // of the port opened last
  std::optional<Reconnect> reconnect_;
  bool auto_reconnect_ = true;
  std::vector<UartPortInfo> listed_;  // as the page last heard
  std::vector<std::uint8_t> received_;
  std::vector<AppEvent> chunks_;  // cut from the current read, not sent yet
  std::size_t last_read_chunks_ = 0;
  Clock::time_point last_receive_;
  bool parse_telemetry_ = true;
  TelemetryLines telemetry_{kChunkLimit};
  std::array<std::uint8_t, kReadSize> scratch_{};
};

}  // namespace

void run_uart_worker(Receiver<UartCommand> commands, EventProxy events, SerialPortLayer& layer,
                     PortListSource& port_list, PortWatch& watch, Clock& clock) {
  UartWorker(commands, events, layer, port_list, watch, clock).run();
}

void run_uart_worker(Receiver<UartCommand> commands, EventProxy events, SerialPortLayer& layer,
                     PortListSource& port_list, Clock& clock) {
  NoPortWatch watch;
  run_uart_worker(std::move(commands), std::move(events), layer, port_list, watch, clock);
}

}  // namespace lumerith
