#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "pty_pair.h"
#include "uart/serial_port_posix.h"
#include "uart/uart_worker.h"

namespace lumerith {
namespace {

using testing::PtyPair;
using namespace std::chrono_literals;

// Keeps the events and lets the test wait, with a generous deadline, until
// enough of them have arrived.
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
  // All events once `count` are there (or the deadline passed).
  std::vector<AppEvent> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return events_.size() >= count; });
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<AppEvent> events_;
};

class NoPorts final : public PortListSource {
 public:
  std::vector<UartPortInfo> present_ports() override { return {}; }
};

// The real worker over the termios layer on its own thread.
class Worker {
 public:
  Worker() {
    auto [sender, receiver] = make_queue<UartCommand>();
    commands_ = std::move(sender);
    thread_ = std::thread([this, r = std::move(receiver)]() mutable {
      run_uart_worker(std::move(r), EventProxy(events_), layer_, ports_, system_clock());
    });
  }
  ~Worker() {
    commands_.send(uart_cmd::Shutdown{});
    thread_.join();
  }
  void send(UartCommand command) { commands_.send(std::move(command)); }
  std::vector<AppEvent> wait_for(std::size_t count) { return events_->wait_for(count); }

 private:
  std::shared_ptr<EventWaiter> events_ = std::make_shared<EventWaiter>();
  PosixSerialLayer layer_;
  NoPorts ports_;
  Sender<UartCommand> commands_;
  std::thread thread_;
};

uart_cmd::Connect connect_to(const std::string& name) {
  UartConfig c;
  c.port_name = name;
  c.baud_rate = 921600;
  c.data_bits = 8;
  c.parity = "none";
  c.stop_bits = "1";
  c.flow_control = "none";
  c.dtr = true;
  c.rts = true;
  return {c};
}

std::vector<std::string> names(const std::vector<AppEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(event_name(e));
  return out;
}

// Events after `from`, as `uart_rx` raw texts.
std::vector<std::string> raws(const std::vector<AppEvent>& events, std::size_t from = 0) {
  std::vector<std::string> out;
  for (std::size_t i = from; i < events.size(); ++i) {
    if (auto* rx = std::get_if<UartRx>(&events[i])) out.push_back(rx->raw);
  }
  return out;
}

TEST(PtyWorker, SendsTextAndHexToTheBoard) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  Worker worker;
  worker.send(connect_to(pty.slave_name()));
  ASSERT_EQ(names(worker.wait_for(2)), (std::vector<std::string>{"uart_ports", "uart_connected"}));

  worker.send(uart_cmd::Send{"HELP", "crlf", false});
  EXPECT_EQ(pty.board_reads(6), "HELP\r\n");
  worker.send(uart_cmd::Send{"48 65-6C,6c 0x6F", "crlf", true});
  EXPECT_EQ(pty.board_reads(5), "Hello");
  const auto events = worker.wait_for(4);
  ASSERT_EQ(events.size(), 4u);
  const auto& tx = std::get<UartTx>(events[2]);
  EXPECT_EQ(tx.hex, "48 45 4C 50 0D 0A");
  EXPECT_EQ(tx.byte_len, 6u);
  EXPECT_EQ(std::get<UartTx>(events[3]).payload, "48 65-6C,6c 0x6F");
}

TEST(PtyWorker, CutsWhatTheBoardSendsIntoChunks) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  Worker worker;
  worker.send(connect_to(pty.slave_name()));
  ASSERT_EQ(worker.wait_for(2).size(), 2u);

  ASSERT_TRUE(pty.board_writes("V: 3.30 V\r\n"));
  auto events = worker.wait_for(3);
  ASSERT_EQ(events.size(), 3u);
  const auto& rx = std::get<UartRx>(events[2]);
  EXPECT_EQ(rx.raw, "V: 3.30 V");
  EXPECT_EQ(rx.byte_len, 11u);
  ASSERT_EQ(rx.parsed.size(), 1u);
  EXPECT_EQ(rx.parsed[0].mode, "voltage");

  ASSERT_TRUE(pty.board_writes("V: 1\r\nV: 2\r\n\r\n"));
  EXPECT_EQ(raws(worker.wait_for(6), 3), (std::vector<std::string>{"V: 1", "V: 2", "[2 B]"}));

  // 600 bytes without a line feed: 512 at once, the rest after the line goes quiet.
  ASSERT_TRUE(pty.board_writes(std::string(600, 'z')));
  events = worker.wait_for(8);
  ASSERT_EQ(events.size(), 8u);
  EXPECT_EQ(std::get<UartRx>(events[6]).byte_len, 512u);
  EXPECT_EQ(std::get<UartRx>(events[7]).byte_len, 88u);
}

TEST(PtyWorker, HangUpPostsErrorAndDisconnectedThenReconnects) {
  auto first = std::make_unique<PtyPair>();
  ASSERT_TRUE(first->ok());
  const std::string name = first->slave_name();
  Worker worker;
  worker.send(connect_to(name));
  ASSERT_EQ(worker.wait_for(2).size(), 2u);

  first->close_master();
  auto events = worker.wait_for(4);
  ASSERT_EQ(names(events), (std::vector<std::string>{"uart_ports", "uart_connected", "uart_error",
                                                     "uart_disconnected"}));
  EXPECT_EQ(std::get<UartError>(events[2]).message,
            "UART ReadFile error on " + name + " (Error 5)");
  first.reset();

  PtyPair second;
  ASSERT_TRUE(second.ok());
  worker.send(connect_to(second.slave_name()));
  ASSERT_EQ(names(worker.wait_for(5)).back(), "uart_connected");
  ASSERT_TRUE(second.board_writes("I: 4.80 mA\r\n"));
  EXPECT_EQ(raws(worker.wait_for(6), 5), std::vector<std::string>{"I: 4.80 mA"});
}

}  // namespace
}  // namespace lumerith
