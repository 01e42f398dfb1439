#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "spine/command_queue.h"
#include "spine/commands.h"
#include "spine/event_proxy.h"
#include "uart/posix/posix_serial_port.h"
#include "uart/uart_worker.h"

namespace lumerith::testing {

using namespace std::chrono_literals;

// Keeps the events and lets the test wait, with a deadline, until they say enough.
class EventWaiter final : public EventSink {
 public:
  bool post(AppEvent& event) override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(event));
    }
    changed_.notify_all();
    return true;
  }
  // All events once `done` holds for them (or the deadline passed).
  std::vector<AppEvent> wait_until(const std::function<bool(const std::vector<AppEvent>&)>& done,
                                   std::chrono::milliseconds deadline = 10s) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, deadline, [&] { return done(events_); });
    return events_;
  }
  std::vector<AppEvent> wait_for(std::size_t count) {
    return wait_until([count](const auto& events) { return events.size() >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<AppEvent> events_;
};

class ListedPorts final : public PortListSource {
 public:
  explicit ListedPorts(std::vector<UartPortInfo> ports = {}) : ports_(std::move(ports)) {}
  std::vector<UartPortInfo> present_ports() override { return ports_; }

 private:
  std::vector<UartPortInfo> ports_;
};

// The real worker over the termios layer on its own thread.
class Worker {
 public:
  explicit Worker(std::shared_ptr<EventSink> sink = nullptr, std::vector<UartPortInfo> listed = {})
      : events_(std::make_shared<EventWaiter>()), ports_(std::move(listed)) {
    auto [sender, receiver] = make_queue<UartCommand>();
    commands_ = std::move(sender);
    EventProxy proxy(sink ? std::move(sink) : events_);
    thread_ = std::thread([this, proxy, r = std::move(receiver)]() mutable {
      run_uart_worker(std::move(r), proxy, layer_, ports_, system_clock());
    });
  }
  ~Worker() {
    commands_.send(uart_cmd::Shutdown{});
    thread_.join();
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  void send(UartCommand command) { commands_.send(std::move(command)); }
  std::vector<AppEvent> wait_for(std::size_t count) { return events_->wait_for(count); }
  EventWaiter& events() { return *events_; }

 private:
  std::shared_ptr<EventWaiter> events_;
  PosixSerialLayer layer_;
  ListedPorts ports_;
  Sender<UartCommand> commands_;
  std::thread thread_;
};

inline uart_cmd::Connect connect_to(const std::string& name, const char* flow = "none") {
  UartConfig c;
  c.port_name = name;
  c.baud_rate = 921600;
  c.data_bits = 8;
  c.parity = "none";
  c.stop_bits = "1";
  c.flow_control = flow;
  c.dtr = true;
  c.rts = true;
  return {c};
}

inline std::vector<std::string> names(const std::vector<AppEvent>& events, std::size_t from = 0) {
  std::vector<std::string> out;
  for (std::size_t i = from; i < events.size(); ++i) out.push_back(event_name(events[i]));
  return out;
}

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

// True once an event of this kind is among those after `from`.
template <class E>
std::function<bool(const std::vector<AppEvent>&)> has(std::size_t from = 0) {
  return [from](const std::vector<AppEvent>& events) {
    for (std::size_t i = from; i < events.size(); ++i) {
      if (std::holds_alternative<E>(events[i])) return true;
    }
    return false;
  };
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

}  // namespace lumerith::testing
