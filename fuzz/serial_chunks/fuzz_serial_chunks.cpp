// Arbitrary bytes arriving in arbitrary reads, with silences between them,
// through the serial worker: every byte is posted exactly once, in order, in
// chunks of at most 512 bytes, as valid UTF-8 text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "spine/event_json.h"
#include "spine/text.h"
#include "support/event_recorder.h"
#include "support/fake_clock.h"
#include "uart/uart_worker.h"

namespace lumerith {
namespace {

using namespace std::chrono_literals;

// Reads hand out the scripted pieces, then the device is gone.
class ScriptedPort final : public SerialPort {
 public:
  ScriptedPort(std::deque<std::string> reads, testing::FakeClock& clock)
      : reads_(std::move(reads)), clock_(clock) {}
  Result<std::size_t, IoError> read(std::span<std::uint8_t> buffer) override {
    if (reads_.empty()) return Result<std::size_t, IoError>::failure(IoError{5});
    std::string piece = std::move(reads_.front());
    reads_.pop_front();
    if (piece.size() > buffer.size()) {
      reads_.push_front(piece.substr(buffer.size()));
      piece.resize(buffer.size());
    }
    std::copy(piece.begin(), piece.end(), buffer.begin());
    clock_.advance(piece.empty() ? 537ms : 15ms);
    return piece.size();
  }
  Result<std::size_t, IoError> write(std::span<const std::uint8_t> bytes) override {
    return bytes.size();
  }
  void set_lines(bool, std::optional<bool>) override {}

 private:
  std::deque<std::string> reads_;
  testing::FakeClock& clock_;
};

class ScriptedLayer final : public SerialPortLayer {
 public:
  ScriptedLayer(std::deque<std::string> reads, testing::FakeClock& clock)
      : reads_(std::move(reads)), clock_(clock) {}
  Result<std::unique_ptr<SerialPort>, OpenFailure> open(const std::string&,
                                                        const PortSettings&) override {
    return std::unique_ptr<SerialPort>(std::make_unique<ScriptedPort>(std::move(reads_), clock_));
  }
  // Its reads never wait.
  ReadWaker read_waker() override { return {}; }

 private:
  std::deque<std::string> reads_;
  testing::FakeClock& clock_;
};

class NoPorts final : public PortListSource {
 public:
  std::vector<UartPortInfo> present_ports() override { return {}; }
};

// Once the device is gone, asks for the rest and ends the worker.
std::function<void(const AppEvent&)> finish_when_gone(Sender<UartCommand> commands) {
  return [commands = std::move(commands), asked = false](const AppEvent& event) mutable {
    if (std::holds_alternative<UartDisconnected>(event) && !asked) {
      asked = true;
      commands.send(uart_cmd::Disconnect{});
      commands.send(uart_cmd::Shutdown{});
    }
  };
}

// The bytes the chunks carry, each event checked on the way.
std::string received_in(const std::vector<AppEvent>& events) {
  std::string received;
  for (const auto& event : events) {
    const std::string json = write_event_json(event);
    if (!is_valid_utf8(json)) std::abort();
    if (auto* rx = std::get_if<UartRx>(&event)) {
      if (rx->byte_len == 0 || rx->byte_len > 512) std::abort();
      const auto hex = rx->hex;
      for (std::size_t i = 0; i < hex.size(); i += 3) {
        received.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
      }
    }
  }
  return received;
}

}  // namespace
}  // namespace lumerith

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumerith;
  // Each piece: one length byte (0 means a silent read), then that many bytes.
  std::deque<std::string> reads;
  std::string sent;
  for (std::size_t i = 0; i < size;) {
    const std::size_t n = std::min<std::size_t>(data[i], size - i - 1);
    ++i;
    reads.emplace_back(reinterpret_cast<const char*>(data + i), n);
    sent.append(reads.back());
    i += n;
  }
  testing::FakeClock clock;
  auto [tx, rx] = make_queue<UartCommand>();
  auto events = std::make_shared<testing::EventRecorder>(
      testing::RecorderOptions{.on_post = finish_when_gone(tx)});
  tx.send(uart_cmd::Connect{UartConfig{"fuzz", 115200, 8, "none", "1", "none", true, true, true}});
  ScriptedLayer layer(std::move(reads), clock);
  NoPorts ports;
  run_uart_worker(std::move(rx), EventProxy(events), layer, ports, clock);
  if (received_in(events->events()) != sent) std::abort();
  return 0;
}
