// How long a command waits for the serial worker while a pseudo-terminal is
// open: uart_send until its uart_tx, uart_list_ports until its uart_ports, and
// uart_set_lines, which posts nothing, until the port's set_lines is entered
// (seen through a layer wrapped around the termios one). Once with the board
// silent, once with it sending telemetry at 92,160 B/s (921600 baud 8N1).
// Commands go one at a time, each after the previous one was answered and a
// pause of 0 to 5 ms, so that they land anywhere in the worker's reads.
// Usage: bench_uart_commands [samples per command and load]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/bench_port.h"
#include "support/pty_pair.h"
#include "uart/linux/sysfs_port_list.h"
#include "uart/linux/termios_serial_port.h"
#include "uart/uart_worker.h"

namespace lumerith {
namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

enum Kind { kTx, kPorts, kLines, kKinds };
constexpr const char* kLabels[kKinds] = {"uart_send -> uart_tx", "uart_list_ports -> uart_ports",
                                         "uart_set_lines -> set_lines"};

// When each answer came, per kind, in order.
class Answers final : public EventSink {
 public:
  bool post(AppEvent& event) override {
    if (std::holds_alternative<UartTx>(event)) {
      stamp(kTx);
    } else if (std::holds_alternative<UartPorts>(event)) {
      stamp(kPorts);
    } else if (std::holds_alternative<UartConnected>(event)) {
      std::lock_guard lock(mutex_);
      connected_ = true;
      changed_.notify_all();
    }
    return true;
  }
  void stamp(Kind kind) {
    const auto now = SteadyClock::now();
    std::lock_guard lock(mutex_);
    times_[kind].push_back(now);
    changed_.notify_all();
  }
  std::size_t count(Kind kind) {
    std::lock_guard lock(mutex_);
    return times_[kind].size();
  }
  // The time of answer number `index` of `kind`, once it came.
  bool wait(Kind kind, std::size_t index, SteadyClock::time_point& at) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, 10s, [&] { return times_[kind].size() > index; })) return false;
    at = times_[kind][index];
    return true;
  }
  bool wait_connected() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return connected_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SteadyClock::time_point> times_[kKinds];
  bool connected_ = false;
};

// The termios port with the moment the worker drives its lines stamped.
class StampedPort final : public SerialPort {
 public:
  StampedPort(std::unique_ptr<SerialPort> inner, Answers& answers)
      : inner_(std::move(inner)), answers_(answers) {}
  Result<std::size_t, IoError> read(std::span<std::uint8_t> buffer) override {
    return inner_->read(buffer);
  }
  Result<std::size_t, IoError> write(std::span<const std::uint8_t> bytes) override {
    return inner_->write(bytes);
  }
  void set_lines(bool dtr, std::optional<bool> rts) override {
    answers_.stamp(kLines);
    inner_->set_lines(dtr, rts);
  }

 private:
  std::unique_ptr<SerialPort> inner_;
  Answers& answers_;
};

class StampedLayer final : public SerialPortLayer {
 public:
  explicit StampedLayer(Answers& answers) : answers_(answers) {}
  Result<std::unique_ptr<SerialPort>, OpenFailure> open(const std::string& name,
                                                        const PortSettings& settings) override {
    using Opened = Result<std::unique_ptr<SerialPort>, OpenFailure>;
    auto port = inner_.open(name, settings);
    if (!port.ok()) return Opened::failure(port.error());
    return Opened(std::make_unique<StampedPort>(std::move(port).value(), answers_));
  }
  ReadWaker read_waker() override { return inner_.read_waker(); }

 private:
  TermiosSerialLayer inner_;
  Answers& answers_;
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  return values[index];
}

std::string telemetry_line(std::uint64_t seq) {
  return "V: 3.30 V, R: " + std::to_string(seq) + " Ohm\r\n";
}

void run(bool paced, std::size_t samples) {
  testing::PtyPair pty(testing::PtyMode::kRaw);
  if (!pty.ok()) {
    std::perror("openpty");
    std::exit(1);
  }
  auto answers = std::make_shared<Answers>();
  StampedLayer layer(*answers);
  SysfsPortList port_list;
  auto [commands, receiver] = make_queue<UartCommand>();
  std::thread worker([&, r = std::move(receiver)]() mutable {
    run_uart_worker(std::move(r), EventProxy(answers), layer, port_list, system_clock());
  });
  commands.send(uart_cmd::Connect{testing::raw_8n1(pty.slave_name(), 921600)});
  if (!answers->wait_connected()) {
    std::fprintf(stderr, "the worker did not connect\n");
    std::exit(1);
  }

  // The board sends at the line's rate when paced, and reads what it is sent.
  std::atomic<bool> stop{false};
  std::uint64_t board_sent = 0;
  std::thread board([&] {
    const auto start = SteadyClock::now();
    std::string batch;
    std::uint64_t seq = 0;
    for (auto tick = start; !stop.load(); tick += 1ms) {
      std::this_thread::sleep_until(tick);
      (void)pty.board_drains();
      if (!paced) continue;
      const double due = 92160.0 * std::chrono::duration<double>(tick - start).count();
      batch.clear();
      while (static_cast<double>(board_sent + batch.size()) < due) batch += telemetry_line(seq++);
      if (!pty.board_writes(batch)) return;
      board_sent += batch.size();
    }
  });

  // The previous answers of each kind: the connect's own port list and lines.
  std::size_t answered[kKinds];
  for (int k = 0; k < kKinds; ++k) answered[k] = answers->count(static_cast<Kind>(k));
  std::vector<double> latency_ms[kKinds];
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  bool lines_high = false;
  for (std::size_t i = 0; i < samples * kKinds; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    std::this_thread::sleep_for(std::chrono::microseconds(state % 5000));
    const auto kind = static_cast<Kind>(i % kKinds);
    const auto sent = SteadyClock::now();
    switch (kind) {
      case kTx:
        commands.send(uart_cmd::Send{"HELP", "crlf", false});
        break;
      case kPorts:
        commands.send(uart_cmd::ListPorts{});
        break;
      case kLines:
        lines_high = !lines_high;
        commands.send(uart_cmd::SetLines{lines_high, lines_high});
        break;
      case kKinds:
        break;
    }
    SteadyClock::time_point at;
    if (!answers->wait(kind, answered[kind]++, at)) {
      std::fprintf(stderr, "no answer to %s within 10 s\n", kLabels[kind]);
      std::exit(1);
    }
    latency_ms[kind].push_back(std::chrono::duration<double, std::milli>(at - sent).count());
  }
  stop = true;
  board.join();
  commands.send(uart_cmd::Shutdown{});
  worker.join();

  std::printf("%s: %zu commands of each kind%s\n", paced ? "paced board" : "silent board", samples,
              paced ? ", telemetry at 92160 B/s" : "");
  for (int k = 0; k < kKinds; ++k) {
    std::printf("  %-30s p50 %7.2f ms, p99 %7.2f ms, max %7.2f ms (goal p99 <= 5 ms)\n", kLabels[k],
                percentile(latency_ms[k], 0.50), percentile(latency_ms[k], 0.99),
                percentile(latency_ms[k], 1.0));
  }
}

}  // namespace
}  // namespace lumerith

int main(int argc, char** argv) {
  const auto samples = static_cast<std::size_t>(argc > 1 ? std::atol(argv[1]) : 200);
  lumerith::run(false, samples);
  lumerith::run(true, samples);
  return 0;
}
