#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "ble/ble_link.h"
#include "spine/text.h"
#include "support/fake_clock.h"

namespace lumerith::testing {

// A link that logs every call as one line ("open NAME", "write NAME: 3C 56",
// "close NAME", "scan filtered") and fails where told to.
class FakeBleLink final : public BleLink {
 public:
  explicit FakeBleLink(FakeClock& clock) : clock_(clock) {}

  std::vector<std::string> calls;
  // Runs as each call is logged, for a test that looks at the worker then.
  std::function<void(const std::string&)> on_call;
  std::set<std::string> unreachable;  // device names whose open fails
  bool writes_fail = false;
  Clock::duration scan_time = std::chrono::seconds(5);

  // The scan takes scan_time; a command queued by then ends it, as the real
  // scan's 120 ms waits would.
  std::optional<BleCommand> run_scan(Receiver<BleCommand>& commands, const EventProxy& events,
                                     bool filter_tarvoni) override {
    log(filter_tarvoni ? "scan filtered" : "scan all");
    (void)events.send(BleScanStarted{});
    clock_.advance(scan_time);
    auto next = commands.try_receive();
    (void)events.send(BleScanFinished{});
    if (!next.ok() || std::holds_alternative<ble_cmd::StopScan>(next.value())) return std::nullopt;
    return std::move(next).value();
  }

  Result<std::unique_ptr<BleConnection>> open_connection(const BleDeviceInfo& device,
                                                         const EventProxy&) override {
    log("open " + device.name);
    if (unreachable.contains(device.name)) {
      return Failure{"device unreachable"};
    }
    return std::unique_ptr<BleConnection>(std::make_unique<Connection>(device.name));
  }

  Status<> write_to_board(BleConnection& connection, std::span<const std::uint8_t> bytes) override {
    log("write " + static_cast<Connection&>(connection).name + ": " + hex_text(bytes));
    return writes_fail ? Status<>::failure("write refused") : Status<>::success();
  }

  void close_connection(std::unique_ptr<BleConnection> connection) override {
    log("close " + static_cast<Connection&>(*connection).name);
  }

  // The open link's watch, while it lives.
  std::unique_ptr<LinkWatch> watch_connection(BleConnection&, std::function<void()> lost) override {
    auto watched = std::make_shared<std::function<void()>>(std::move(lost));
    lost_ = watched;
    return std::make_unique<Watch>(std::move(watched));
  }
  // The board's link drops, as the stack would tell.
  void drop() {
    if (auto lost = lost_.lock(); lost && *lost) (*lost)();
  }

 private:
  void log(std::string call) {
    calls.push_back(std::move(call));
    if (on_call) on_call(calls.back());
  }
  struct Watch final : LinkWatch {
    explicit Watch(std::shared_ptr<std::function<void()>> l) : lost(std::move(l)) {}
    std::shared_ptr<std::function<void()>> lost;
  };
  std::weak_ptr<std::function<void()>> lost_;
  struct Connection final : BleConnection {
    explicit Connection(std::string n) : name(std::move(n)) {}
    std::string name;
  };
  FakeClock& clock_;
};

}  // namespace lumerith::testing
