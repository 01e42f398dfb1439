// A flood of scan commands into the real bridge while BlueZ does not answer,
// so that every scan attempt takes its whole call time-out (a second): every
// command is answered or dropped with one error, the bridge keeps answering at
// once, and its memory stays flat.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace lumerith {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using SteadyClock = std::chrono::steady_clock;

constexpr const char* kStartScan = R"({"action":"start_scan"})";
constexpr const char* kDropped =
    R"({"event":"ble_error","payload":"BLE commands dropped: the BLE link is still busy with )"
    R"(earlier ones; wait for it to answer and try again"})";

long vm_rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

// A private system bus whose org.bluez is our fake, stopped once it owns its
// name: calls reach it and are never answered. The bridge started after it
// uses that bus.
class SilentBluez {
 public:
  SilentBluez() {
    auto address = bus_.read_line(10s);
    if (!address) return;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address->c_str(), 1);
    service_.emplace(std::vector<std::string>{FAKE_BLUEZ_PATH});
    ready_ = service_->read_until("ready", 10s).has_value() && kill(service_->pid(), SIGSTOP) == 0;
  }
  ~SilentBluez() { unsetenv("DBUS_SYSTEM_BUS_ADDRESS"); }
  SilentBluez(const SilentBluez&) = delete;
  SilentBluez& operator=(const SilentBluez&) = delete;
  bool ready() const { return ready_; }

 private:
  ChildProcess bus_{{"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address"}};
  std::optional<ChildProcess> service_;
  bool ready_ = false;
};

// What the bridge wrote, line by line, as it is read.
struct Answers {
  int started = 0;
  int finished = 0;
  int scan_errors = 0;  // the failed attempts' own texts
  int dropped = 0;
  int stops = 0;  // stop_scan sent without a scan: answered by a finished scan alone
  std::vector<std::string> other;

  void take(const std::string& line) {
    const auto json = nlohmann::json::parse(line, nullptr, false);
    const std::string name = json.is_object() ? json.value("event", "") : "";
    if (name == "ble_scan_started") {
      ++started;
    } else if (name == "ble_scan_finished") {
      ++finished;
    } else if (line == kDropped) {
      ++dropped;
    } else if (name == "ble_error") {
      ++scan_errors;
    } else if (name != "uart_ports" && name != "window_info" && name != "settings") {
      other.push_back(line);
    }
  }
  bool all_answered() const { return finished == started + stops; }
  // Every attempt started was answered, and nothing else came.
  void expect_whole() const {
    EXPECT_TRUE(all_answered()) << finished << " finished of " << started << " started";
    EXPECT_EQ(scan_errors, started);
    EXPECT_EQ(other, std::vector<std::string>{});
  }
};

class ScanFlood : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bluez_.ready());
    bridge_.emplace(std::vector<std::string>{LUMERITH_BRIDGE_PATH});
    ASSERT_TRUE(bridge_->read_until(R"({"event":"uart_ports")").has_value());
  }

  // Reads until `deadline`; true once a line was read for which `done` holds.
  template <class Done>
  bool read_until(SteadyClock::time_point deadline, Done done) {
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
      if (left.count() <= 0) return false;
      const auto line = bridge_->read_line(left);
      if (!line) return false;
      answers_.take(*line);
      if (done(*line)) return true;
    }
  }
  bool read_until_finished(std::chrono::milliseconds within) {
    const int before = answers_.finished;
    return read_until(SteadyClock::now() + within, [&](const std::string&) {
      return answers_.finished > before && answers_.all_answered();
    });
  }

  // A command after the flood is answered at once: the UI thread's own answer,
  // and the BLE worker's, which has nothing of the flood left to work through.
  void expect_responsive() {
    ASSERT_TRUE(bridge_->write_line(R"({"action":"ui_ready"})"));
    EXPECT_TRUE(read_until(SteadyClock::now() + 1s, [](const std::string& line) {
      return line.starts_with(R"({"event":"window_info")");
    }));
    ASSERT_TRUE(bridge_->write_line(R"({"action":"stop_scan"})"));
    ++answers_.stops;
    EXPECT_TRUE(read_until_finished(1s));
    answers_.expect_whole();
    bridge_->close_stdin();
    EXPECT_EQ(bridge_->wait_exit(5s), 0);
  }

  SilentBluez bluez_;
  std::optional<ChildProcess> bridge_;
  Answers answers_;
};

// Ten a second for 20 s: each attempt takes a second, so the scans asked for
// meanwhile are answered by its end instead of waiting for attempts of their
// own (which left the queue minutes behind).
TEST_F(ScanFlood, TenScansASecondAreAnsweredAsTheyComeWithFlatMemory) {
  const auto start = SteadyClock::now();
  long warm_kib = -1;
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(bridge_->write_line(kStartScan));
    (void)read_until(start + (i + 1) * 100ms, [](const std::string&) { return false; });
    if (i == 30) warm_kib = vm_rss_kib(bridge_->pid());
  }
  const long end_kib = vm_rss_kib(bridge_->pid());
  // The last attempt ends within its time-out, answering what came meanwhile.
  EXPECT_TRUE(read_until_finished(3s));
  EXPECT_EQ(answers_.dropped, 0);
  EXPECT_GT(answers_.started, 5);  // one attempt a second, not one a command
  ASSERT_GT(warm_kib, 0);
  EXPECT_LT(end_kib - warm_kib, 8 * 1024)
      << warm_kib << " KiB after 3 s, " << end_kib << " at 20 s";
  expect_responsive();
}

// Thousands at once, read far faster than one attempt ends: the queue's bound
// is reached, the rest is dropped with one error, and what was queued is
// answered by the attempt under way.
TEST_F(ScanFlood, ABurstOfThousandsIsAnsweredOrDroppedWithOneError) {
  std::string burst;
  for (int i = 0; i < 3000; ++i) burst += std::string(kStartScan) + "\n";
  ASSERT_TRUE(bridge_->write_bytes(burst));
  EXPECT_TRUE(read_until_finished(3s));
  EXPECT_EQ(answers_.dropped, 1);
  EXPECT_LE(answers_.started, 2);
  expect_responsive();
}

}  // namespace
}  // namespace lumerith
