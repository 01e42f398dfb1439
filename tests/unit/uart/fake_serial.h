#pragma once

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "spine/command_queue.h"
#include "spine/commands.h"
#include "support/fake_clock.h"
#include "uart/serial_port.h"

namespace lumerith::testing {

using namespace std::chrono_literals;

// The settings the tests open their fake ports with.
inline UartConfig fake_config(std::string name = "/dev/ttyFAKE0", bool parse_telemetry = true) {
  UartConfig c;
  c.port_name = std::move(name);
  c.baud_rate = 115200;
  c.data_bits = 8;
  c.parity = "none";
  c.stop_bits = "1";
  c.flow_control = "none";
  c.dtr = true;
  c.rts = true;
  c.parse_telemetry = parse_telemetry;
  return c;
}

// One read as the port will return it. A read asks for at most 512 bytes; a
// longer step is handed out over several reads.
struct ReadStep {
  std::variant<std::string, IoError> result;
  Clock::duration takes = 15ms;           // how far the read moves the clock
  std::vector<UartCommand> then_queue{};  // put on the queue once this read returns
  // Put on the queue this far into the read. If that wakes the read, it ends
  // there with nothing, and the step's bytes (if any) come with the next read.
  Clock::duration queue_at = 0ms;
  std::vector<UartCommand> queue_during{};
};

// The board side of every port the fake layer opens. Once the script is used
// up (or the port is closed) the board lets go of its queue sender, so the
// worker ends as soon as the queue is empty.
struct FakeBoard {
  explicit FakeBoard(FakeClock& c) : clock(c) {}

  FakeClock& clock;
  std::deque<ReadStep> reads;
  std::optional<Sender<UartCommand>> sender;
  std::deque<OpenFailure> open_failures;  // taken by the next opens, in order
  std::vector<std::pair<std::string, PortSettings>> opened;
  std::vector<std::string> writes;
  std::optional<std::size_t> write_limit;
  std::optional<IoError> write_error;
  std::vector<std::pair<bool, std::optional<bool>>> line_calls;
  std::optional<IoError> lines_error;  // what every change of the lines answers
  int closes = 0;
  std::function<void()> on_close;
  std::function<void()> on_open;  // as each open starts
  // Set by the layer's read waker from any thread; the next read takes it.
  std::shared_ptr<std::atomic<bool>> woken = std::make_shared<std::atomic<bool>>(false);

  void let_go_when_done() {
    if (reads.empty()) sender.reset();
  }
  bool take_wake() { return woken->exchange(false); }
};

class FakePort final : public SerialPort {
 public:
  explicit FakePort(FakeBoard& board) : board_(board) {}
  ~FakePort() override {
    ++board_.closes;
    if (board_.on_close) board_.on_close();
    board_.sender.reset();
  }

  Result<std::size_t, IoError> read(std::span<std::uint8_t> buffer) override {
    if (board_.reads.empty()) {
      board_.let_go_when_done();
      if (!board_.take_wake()) board_.clock.advance(537ms);
      return std::size_t{0};
    }
    ReadStep& step = board_.reads.front();
    const auto* text = std::get_if<std::string>(&step.result);
    const bool silent = text && text->empty();
    // What is there when the read starts comes even with a wake pending.
    const bool there_at_start = !silent && step.queue_during.empty();
    bool woken = board_.take_wake();
    if (!woken && !step.queue_during.empty()) {
      board_.clock.advance(step.queue_at);
      step.takes -= std::min(step.takes, step.queue_at);
      for (auto& command : std::exchange(step.queue_during, {})) {
        if (board_.sender) board_.sender->send(std::move(command));
      }
      woken = board_.take_wake();
    }
    if (woken && !there_at_start) {
      if (silent) finish_step();
      return std::size_t{0};
    }
    board_.clock.advance(step.takes);
    if (auto* error = std::get_if<IoError>(&step.result)) {
      const IoError e = *error;
      finish_step();
      return Failure{e};
    }
    auto& bytes = std::get<std::string>(step.result);
    const std::size_t n = std::min(bytes.size(), buffer.size());
    std::memcpy(buffer.data(), bytes.data(), n);
    bytes.erase(0, n);
    if (bytes.empty()) finish_step();
    return n;
  }

  Result<std::size_t, IoError> write(std::span<const std::uint8_t> bytes) override {
    if (board_.write_error) return Failure{*board_.write_error};
    const std::size_t n = std::min(bytes.size(), board_.write_limit.value_or(bytes.size()));
    board_.writes.emplace_back(reinterpret_cast<const char*>(bytes.data()), n);
    return n;
  }

  void set_lines(bool dtr, std::optional<bool> rts) override { (void)drive_lines(dtr, rts); }
  Status<IoError> drive_lines(bool dtr, std::optional<bool> rts) override {
    board_.line_calls.emplace_back(dtr, rts);
    return board_.lines_error ? Status<IoError>::failure(*board_.lines_error) : Status<IoError>{};
  }

 private:
  void finish_step() {
    auto then = std::move(board_.reads.front().then_queue);
    board_.reads.pop_front();
    for (auto& command : then) {
      if (board_.sender) board_.sender->send(std::move(command));
    }
    board_.let_go_when_done();
  }
  FakeBoard& board_;
};

class FakeLayer final : public SerialPortLayer {
 public:
  explicit FakeLayer(FakeBoard& board) : board_(board) {}
  Result<std::unique_ptr<SerialPort>, OpenFailure> open(const std::string& name,
                                                        const PortSettings& settings) override {
    board_.opened.emplace_back(name, settings);
    if (board_.on_open) board_.on_open();
    if (!board_.open_failures.empty()) {
      OpenFailure f = board_.open_failures.front();
      board_.open_failures.pop_front();
      return Failure{f};
    }
    return std::unique_ptr<SerialPort>(std::make_unique<FakePort>(board_));
  }
  ReadWaker read_waker() override {
    return [woken = board_.woken] { woken->store(true); };
  }

 private:
  FakeBoard& board_;
};

// Ports the test sets from any thread; lasting names as a map of port to
// lasting name, and of lasting name to the port it leads to now.
class FakePortList final : public PortListSource {
 public:
  std::vector<UartPortInfo> ports;
  std::map<std::string, std::string> lasting;
  std::map<std::string, std::string> behind;

  std::vector<UartPortInfo> present_ports() override {
    std::lock_guard lock(mutex_);
    return ports;
  }
  void set_ports(std::vector<UartPortInfo> now) {
    std::lock_guard lock(mutex_);
    ports = std::move(now);
  }
  std::optional<std::string> lasting_name(const std::string& port_name) override {
    return found(lasting, port_name);
  }
  std::optional<std::string> port_behind(const std::string& lasting_name) override {
    return found(behind, lasting_name);
  }

 private:
  static std::optional<std::string> found(const std::map<std::string, std::string>& map,
                                          const std::string& key) {
    const auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    return it->second;
  }
  std::mutex mutex_;
};

// A port watch the test fires, from its own thread, as the platform's watch
// thread would.
class FakePortWatch final : public PortWatch {
 public:
  void start(std::function<void()> changed) override {
    std::lock_guard lock(mutex_);
    changed_ = std::move(changed);
    started_.notify_all();
  }
  void fire() {
    std::unique_lock lock(mutex_);
    started_.wait(lock, [&] { return changed_ != nullptr; });
    changed_();
  }

 private:
  std::mutex mutex_;
  std::condition_variable started_;
  std::function<void()> changed_;
};

}  // namespace lumerith::testing
