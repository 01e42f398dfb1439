/*
 * Runs the worker's single loop, which takes one command at a time, acts on it through the link or
 * the demo simulator, and posts the outcome as events. A scan can hand back the command that ended
 * it, and that one is handled before the queue is read again. After each command or timeout the
 * loop gives the simulator its step and opens a dropped link again when its time has come. A drop
 * comes back into the loop as a queued LinkLost, so connection and retry state change on the
 * worker thread alone.
 */
#include "ble/ble_worker.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "ble/demo_simulator.h"
#include "protocol/mode_table.h"
#include "spine/overloaded.h"
#include "spine/text.h"

namespace lumerith {
namespace {

using namespace std::chrono_literals;

// While simulating, the loop wakes this often to check whether a step is due.
constexpr Clock::duration kSimulatedReceiveLimit = 250ms;
// The page expects a short "connecting" phase, as with a real board.
constexpr Clock::duration kSimulatedConnectDelay = 350ms;

// The wait before the attempt-th try to open a dropped link again: doubling
// from 1 s up to 16 s, then every 30 s for as long as it takes.
Clock::duration reconnect_wait(std::uint32_t attempt) {
  constexpr std::uint32_t kDoublings = 5;
  // The test also keeps the shift below in range: attempt 3 gives 1u << 2 = 4 s, while 0 would
  // wrap to a huge shift count.
  if (attempt == 0 || attempt > kDoublings) return 30s;
  return std::chrono::seconds(1u << (attempt - 1));
}

// The span borrows the text's memory, so the text has to outlive the write it is passed to.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class BleWorker {
 public:
  BleWorker(Receiver<BleCommand>& commands, const EventProxy& events, BleLink& link, Clock& clock)
      : commands_(commands), events_(events), link_(link), clock_(clock), sim_(clock.now()) {}

  void run() {
    std::optional<BleCommand> pending;
    for (;;) {
      // Taking the command also empties pending, so it is handled once.
      std::optional<BleCommand> command = std::exchange(pending, std::nullopt);
      if (!command) {
        // The wait has a limit only when the loop has work of its own: simulator steps or a retry.
        // Otherwise it sleeps until a command arrives or the queue closes.
        auto received = sim_.is_up() ? commands_.receive_for(kSimulatedReceiveLimit, clock_)
                        : reconnect_ ? commands_.receive_for(until_next_try(), clock_)
                                     : commands_.receive();
        // A timeout matches neither branch and falls through without a command, which is how the
        // step and the retry below get their turn.
        if (received.ok()) {
          command = std::move(received).value();
        } else if (received.error() == RecvError::Closed) {
          end_links();
          return;
        }
      }
      bool may_step = true;
      if (command) {
        if (auto* stop = std::get_if<ble_cmd::Shutdown>(&*command)) {
          end_links();
          report_done(stop->done);
          return;
        }
        // After one of these two commands the simulator is not stepped in this round; the next
        // round checks again.
        may_step = !std::holds_alternative<ble_cmd::SendCommand>(*command) &&
                   !std::holds_alternative<ble_cmd::Disconnect>(*command);
        handle(std::move(*command), pending);
      }
      if (may_step && sim_.is_up() && sim_.step_due(clock_.now())) {
        post(sim_.sim_tick(clock_.now()));
      }
      // Checked on every round and not only after a timeout, so a stream of commands cannot hold
      // the retry back.
      if (!pending && reconnect_ && clock_.now() >= reconnect_->next_try) try_reconnect();
    }
  }

 private:
  void post(AppEvent event) { (void)events_.send(std::move(event)); }

  void post_tx(std::string_view sent) {
    const auto at = std::chrono::system_clock::now();
    post(BleTx{std::string(trim_white_space(sent)), event_timestamp(at), at});
  }

  // A board whose link dropped without the user asking, to be opened again.
  struct Reconnect {
    BleDeviceInfo device;
    std::uint32_t attempt = 0;  // of the next try
    Clock::time_point next_try;
  };

  // Posts nothing itself: the caller decides which event the page gets.
  void end_links() {
    reconnect_.reset();
    close_link();
    sim_.link_down();
  }

  void close_link() {
    // Our own closing is no drop.
    watch_.reset();
    if (connection_) link_.close_connection(std::move(connection_));
  }

  // A failed open leaves connection_, board_ and link_count_ as they were, so try_reconnect can
  // call this again and again.
  Status<> open_link(const BleDeviceInfo& device) {
    auto opened = link_.open_connection(device, events_);
    if (!opened.ok()) return Failure{opened.error()};
    connection_ = std::move(opened).value();
    board_ = device;
    // The number tells a late notice from a current one: if link 1 drops but link 2 is open when
    // the notice is read, 1 differs from 2 and link_lost ignores it.
    watch_ = link_.watch_connection(*connection_,
                                    [notices = commands_.notifier(), link = ++link_count_] {
                                      notices.send(ble_cmd::LinkLost{link});
                                    });
    return Status<>::success();
  }

  void link_lost(const ble_cmd::LinkLost& lost) {
    // A drop told of twice, or of a link already let go of.
    if (!connection_ || lost.link != link_count_) return;
    close_link();
    post(BleDisconnected{auto_reconnect_});
    if (!auto_reconnect_) return;
    // The zeros do not last: schedule_try makes this attempt 1 and sets its time 1 s ahead.
    reconnect_ = Reconnect{board_, 0, clock_.now()};
    schedule_try();
  }

  void schedule_try() {
    ++reconnect_->attempt;
    const auto wait = reconnect_wait(reconnect_->attempt);
    reconnect_->next_try = clock_.now() + wait;
    post(BleReconnecting{reconnect_->device, reconnect_->attempt,
                         std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()});
  }

  Clock::duration until_next_try() const {
    // An overdue try gives a wait of zero, not a negative one.
    return std::max(Clock::duration::zero(), reconnect_->next_try - clock_.now());
  }

  // A failed try posts no BleError, only the BleReconnecting for the next one.
  void try_reconnect() {
    if (!open_link(reconnect_->device).ok()) {
      schedule_try();
      return;
    }
    reconnect_.reset();
    post(BleConnected{board_, true});
  }

  // The page showed the link as coming back: it is down for good now.
  void stop_reconnecting() {
    // Posts only if a retry was pending, so callers need not check first.
    if (std::exchange(reconnect_, std::nullopt)) post(BleDisconnected{});
  }

  void handle(BleCommand command, std::optional<BleCommand>& pending) {
    std::visit(Overloaded{
                   [&](ble_cmd::StartScan& c) {
                     stop_reconnecting();
                     pending = link_.run_scan(commands_, events_, c.filter_tarvoni);
                   },
                   [&](ble_cmd::StopScan&) { post(BleScanFinished{}); },
                   [&](ble_cmd::Connect& c) { connect(std::move(c.device)); },
                   [&](ble_cmd::Disconnect&) {
                     end_links();
                     post(BleDisconnected{});
                   },
                   [&](ble_cmd::SendCommand& c) { send_command(c.payload); },
                   [&](ble_cmd::SetMode& c) { set_mode(std::move(c.mode)); },
                   [&](ble_cmd::LinkLost& l) { link_lost(l); },
                   [&](ble_cmd::SetAutoReconnect& a) {
                     auto_reconnect_ = a.on;
                     if (!auto_reconnect_) stop_reconnecting();
                   },
                   [&](ble_cmd::Drain& d) { report_done(d.done); },
                   [&](ble_cmd::Shutdown&) {},
               },
               command);
  }

  // A failure here is not retried, since only link_lost sets reconnect_. Both old links end first,
  // so a board and the simulator are not up together.
  void connect(BleDeviceInfo device) {
    end_links();
    post(BleConnecting{device.name});
    if (device.is_sim) {
      // This blocks the worker, so commands sent meanwhile wait in the queue.
      clock_.sleep_for(kSimulatedConnectDelay);
      sim_.link_up(clock_.now());
      post(BleConnected{std::move(device)});
      return;
    }
    auto opened = open_link(device);
    if (opened.ok()) {
      post(BleConnected{std::move(device)});
      return;
    }
    post(BleError{"BLE connect failed: " + opened.error()});
    post(BleDisconnected{});
  }

  void send_command(const std::string& text) {
    if (sim_.is_up()) {
      post_tx(text);
      sim_.take_mode_from_sent_text(text);
      return;
    }
    if (!connection_) {
      post(BleError{"BLE is not connected."});
      return;
    }
    // The ending is added to a copy, so the event shows the text as asked for: "x" goes out as
    // "x\n\r", "x\r" unchanged, and an empty text as "\n\r".
    std::string bytes = text;
    // The board reads a line once it sees CR or LF; LF CR matches the mode commands.
    if (bytes.empty() || (bytes.back() != '\r' && bytes.back() != '\n')) bytes += "\n\r";
    const auto written = link_.write_to_board(*connection_, as_bytes(bytes));
    if (written.ok()) {
      post_tx(text);
    } else {
      post(BleError{written.error()});
    }
  }

  void set_mode(std::string mode) {
    // Looked up before the move below, which gives the name away.
    const std::string_view command = mode_command(mode);
    sim_.set_mode(std::move(mode));
    if (connection_) {
      if (link_.write_to_board(*connection_, as_bytes(command)).ok()) post_tx(command);
    } else if (sim_.is_up()) {
      post_tx(command);
    }
  }

  Receiver<BleCommand>& commands_;
  const EventProxy& events_;
  BleLink& link_;
  Clock& clock_;
  DemoSimulator sim_;
  std::unique_ptr<BleConnection> connection_;
  // Declared after connection_ so that it is destroyed before it.
  std::unique_ptr<LinkWatch> watch_;  // of connection_
  BleDeviceInfo board_;               // behind connection_
  std::uint64_t link_count_ = 0;      // links opened, naming each one's drop
  std::optional<Reconnect> reconnect_;
  bool auto_reconnect_ = true;
};

}  // namespace

void run_ble_worker(Receiver<BleCommand> commands, EventProxy events, BleLink& link, Clock& clock) {
  // The worker keeps references to these parameters, which live until run() returns.
  BleWorker(commands, events, link, clock).run();
}

}  // namespace lumerith
