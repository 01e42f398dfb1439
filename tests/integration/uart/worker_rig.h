#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "spine/command_queue.h"
#include "spine/commands.h"
#include "spine/event_proxy.h"
#include "support/event_recorder.h"
#include "support/pty_pair.h"
#include "uart/linux/termios_serial_port.h"
#include "uart/uart_worker.h"

namespace lumerith::testing {

using namespace std::chrono_literals;

class ListedPorts final : public PortListSource {
 public:
  explicit ListedPorts(std::vector<UartPortInfo> ports = {}) : ports_(std::move(ports)) {}
  std::vector<UartPortInfo> present_ports() override { return ports_; }

 private:
  std::vector<UartPortInfo> ports_;
};

// 921600 8N1 with both control lines up: a pseudo-terminal takes any rate.
inline UartConfig config_for(const std::string& name, const char* flow = "none") {
  UartConfig c;
  c.port_name = name;
  c.baud_rate = 921600;
  c.data_bits = 8;
  c.parity = "none";
  c.stop_bits = "1";
  c.flow_control = flow;
  c.dtr = true;
  c.rts = true;
  return c;
}

inline uart_cmd::Connect connect_to(const std::string& name, const char* flow = "none") {
  return {config_for(name, flow)};
}

// The real worker over the termios layer on its own thread, with a fixed
// port list, or the given port list and watch.
class Worker {
 public:
  explicit Worker(std::shared_ptr<EventSink> sink = nullptr, std::vector<UartPortInfo> listed = {})
      : events_(std::make_shared<EventRecorder>()), ports_(std::move(listed)) {
    start(std::move(sink), ports_, no_watch_);
  }
  Worker(PortListSource& ports, PortWatch& watch) : events_(std::make_shared<EventRecorder>()) {
    start(nullptr, ports, watch);
  }
  ~Worker() {
    commands_.send(uart_cmd::Shutdown{});
    thread_.join();
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  void send(UartCommand command) { commands_.send(std::move(command)); }
  // Connects to `port` and waits for the uart_connected that answers it.
  bool opens(const std::string& port) {
    const std::size_t from = events_->size();
    send(connect_to(port));
    return events_->wait_until(has<UartConnected>(from));
  }
  // All events once there are `count` of them (or the deadline passed).
  std::vector<AppEvent> wait_for(std::size_t count) {
    return events_->events_when([count](const auto& events) { return events.size() >= count; });
  }
  EventRecorder& events() { return *events_; }

 private:
  void start(std::shared_ptr<EventSink> sink, PortListSource& ports, PortWatch& watch) {
    auto [sender, receiver] = make_queue<UartCommand>();
    commands_ = std::move(sender);
    EventProxy proxy(sink ? std::move(sink) : events_);
    thread_ = std::thread([this, proxy, &ports, &watch, r = std::move(receiver)]() mutable {
      run_uart_worker(std::move(r), proxy, layer_, ports, watch, system_clock());
    });
  }

  std::shared_ptr<EventRecorder> events_;
  TermiosSerialLayer layer_;
  ListedPorts ports_;
  NoPortWatch no_watch_;
  Sender<UartCommand> commands_;
  std::thread thread_;
};

// Events after `from`, as `uart_rx` raw texts.
inline std::vector<std::string> raws(const std::vector<AppEvent>& events, std::size_t from = 0) {
  std::vector<std::string> out;
  for (std::size_t i = from; i < events.size(); ++i) {
    if (auto* rx = std::get_if<UartRx>(&events[i])) out.push_back(rx->raw);
  }
  return out;
}

inline std::vector<std::string> errors(const std::vector<AppEvent>& events, std::size_t from = 0) {
  std::vector<std::string> out;
  for (std::size_t i = from; i < events.size(); ++i) {
    if (auto* e = std::get_if<UartError>(&events[i])) out.push_back(e->message);
  }
  return out;
}

// Waits until `ready` holds, looking every millisecond, for what gives no
// notice of its own (a device's queues); false once the deadline passed.
inline bool eventually(const std::function<bool()>& ready,
                       std::chrono::milliseconds deadline = 10s) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A board behind a name of its own (as a udev rule gives one), so that it can
// be unplugged and plugged in again as another device under the same name.
class BoardOnALink {
 public:
  BoardOnALink() { plugged_ = plug_in(); }

  // False when the first device could not be made or named.
  bool plugged() const { return plugged_; }
  std::string name() const { return link_.path(); }
  PtyPair& board() { return *board_; }
  // The board side hangs up; the device and its name stay for now.
  void hang_up() { board_->close_master(); }
  // The device goes, and its name leads nowhere.
  void unplug() {
    link_.remove();
    board_.reset();
  }
  // A new device, and the name leads to it.
  bool plug_in() {
    board_ = std::make_unique<PtyPair>();
    return board_->ok() && link_.point_at(board_->slave_name());
  }

 private:
  PortLink link_;
  std::unique_ptr<PtyPair> board_;
  bool plugged_ = false;
};

// A line from `board` reaches `worker` as the one uart_rx after event `from`,
// and a line the worker sends reaches the board.
inline void expect_lines_both_ways(Worker& worker, PtyPair& board, std::size_t from) {
  ASSERT_TRUE(board.board_writes("I: 4.80 mA\r\n"));
  EXPECT_EQ(raws(worker.events().events_when(has<UartRx>(from)), from),
            std::vector<std::string>{"I: 4.80 mA"});
  worker.send(uart_cmd::Send{"HELP", "crlf", false});
  EXPECT_EQ(board.board_reads(6), "HELP\r\n");
}

}  // namespace lumerith::testing
