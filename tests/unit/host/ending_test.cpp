/*
 * Runs end_program() with two command queues, a FakeClock and FakeSteps, whose wait also plays the
 * workers: it takes the Shutdown commands from the queues and reports them done. What happens goes
 * into one log, so a single comparison checks the steps and their order.
 */
#include "host/ending.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_clock.h"

namespace lumerith {
namespace {

// Logs each step; its wait plays both workers, answering what they were sent.
class FakeSteps final : public EndingSteps {
 public:
  FakeSteps(Receiver<BleCommand>& ble, Receiver<UartCommand>& uart, Clock& clock)
      : ble_(ble), uart_(uart), clock_(clock) {}

  void wait_for_workers(const std::shared_ptr<Completion>& workers,
                        Clock::time_point deadline) override {
    // Turns the deadline back into the time left. The clock does not move in these tests, so the
    // log shows the full bound of 1000 ms.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_.now());
    log.push_back("wait " + std::to_string(left.count()) + " ms");
    // Does not block, so an empty queue just leaves its line out of the log.
    auto ble = ble_.try_receive();
    if (ble.ok() && std::holds_alternative<ble_cmd::Shutdown>(ble.value())) {
      log.emplace_back("ble shutdown");
      report_done(std::get<ble_cmd::Shutdown>(ble.value()).done);
    }
    auto uart = uart_.try_receive();
    if (uart.ok() && std::holds_alternative<uart_cmd::Shutdown>(uart.value())) {
      log.emplace_back("uart shutdown");
      report_done(std::get<uart_cmd::Shutdown>(uart.value()).done);
    }
    // Asked only after both queues were served, because the result depends on both workers.
    log.push_back(workers->is_done() ? "reported" : "not reported");
  }
  void release_serial_ports() override { log.emplace_back("release"); }
  void exit(int status) override { log.push_back("exit " + std::to_string(status)); }

  std::vector<std::string> log;

 private:
  Receiver<BleCommand>& ble_;
  Receiver<UartCommand>& uart_;
  Clock& clock_;
};

TEST(Ending, ShutdownToBothWorkersThenAWaitOfTheBoundThenReleaseThenExitZero) {
  testing::FakeClock clock;
  auto [ble_tx, ble_rx] = make_queue<BleCommand>();
  auto [uart_tx, uart_rx] = make_queue<UartCommand>();
  FakeSteps steps(ble_rx, uart_rx, clock);
  end_program(ble_tx, uart_tx, clock, steps);
  EXPECT_EQ(steps.log, (std::vector<std::string>{"wait 1000 ms", "ble shutdown", "uart shutdown",
                                                 "reported", "release", "exit 0"}));
}

TEST(Ending, AWorkerAlreadyGoneCountsAsReported) {
  testing::FakeClock clock;
  auto [ble_tx, ble_rx] = make_queue<BleCommand>();
  auto [uart_tx, uart_rx] = make_queue<UartCommand>();
  { auto gone = std::move(uart_rx); }
  // The real UART receiver was destroyed above, so the Shutdown sent through uart_tx reaches
  // nobody. FakeSteps still needs a receiver to refer to, and this one stays empty.
  auto [idle_tx, idle_rx] = make_queue<UartCommand>();
  FakeSteps steps(ble_rx, idle_rx, clock);
  end_program(ble_tx, uart_tx, clock, steps);
  // There is no "uart shutdown" entry, yet the wait ends as reported: a worker that is gone must
  // not hold up the ending.
  EXPECT_EQ(steps.log, (std::vector<std::string>{"wait 1000 ms", "ble shutdown", "reported",
                                                 "release", "exit 0"}));
}

}  // namespace
}  // namespace lumerith
