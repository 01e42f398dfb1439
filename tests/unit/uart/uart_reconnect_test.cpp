// The serial worker when the open port goes away without the user asking,
// and when the ports present change.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "fake_serial.h"
#include "support/event_recorder.h"
#include "uart/polling_port_watch.h"
#include "uart/port_settings.h"
#include "uart/uart_worker.h"

namespace lumerith {
namespace {

using testing::fake_config;
using testing::FakeBoard;
using testing::FakeClock;
using testing::FakeLayer;
using testing::FakePortList;
using testing::FakePortWatch;
using testing::names;
using testing::only;
using testing::ReadStep;
using namespace std::chrono_literals;

const OpenFailure kNotFound{OpenStep::Open, OpenReason::NotFound, 2, "open()"};

// What the test does as an event is posted, on the worker's thread; it may
// queue commands through `commands` or change the board.
using Reaction = std::function<void(const AppEvent&, const Sender<UartCommand>& commands)>;

// The worker on this thread over a board that reads one line and then fails
// as an unplugged device does, until a reaction sends Shutdown.
struct Unplug {
  FakeClock clock;
  FakeBoard board{clock};
  FakeLayer layer{board};
  FakePortList port_list;
  std::shared_ptr<testing::EventRecorder> log;

  std::vector<AppEvent> run(std::vector<UartCommand> commands, Reaction react) {
    auto [sender, receiver] = make_queue<UartCommand>();
    for (auto& c : commands) sender.send(std::move(c));
    log = std::make_shared<testing::EventRecorder>(testing::RecorderOptions{
        .clock = &clock,
        .on_post = [react, replies = sender](const AppEvent& event) { react(event, replies); }});
    board.reads = {{"V: 1\r\n", 15ms, {uart_cmd::SetLines{false, true}}},
                   {IoError{5, "read", "Input/output error"}}};
    board.sender = std::move(sender);
    run_uart_worker(std::move(receiver), EventProxy(log), layer, port_list, clock);
    return log->events();
  }
  // The fake time from the first `From` posted to the first `To` after it.
  template <class From, class To>
  Clock::duration between() const {
    std::optional<Clock::time_point> from;
    for (const auto& posted : log->posted()) {
      if (!from && std::holds_alternative<From>(posted.event)) from = posted.at;
      if (from && std::holds_alternative<To>(posted.event)) return posted.at - *from;
    }
    return Clock::duration::max();
  }
};

// Counts the events named `name`; at the `nth` it does `then`.
Reaction at_nth(const char* name, int nth, std::function<void(const Sender<UartCommand>&)> then) {
  return [=, seen = 0](const AppEvent& event, const Sender<UartCommand>& commands) mutable {
    if (event_name(event) == std::string_view(name) && ++seen == nth) then(commands);
  };
}

void shut_down(const Sender<UartCommand>& commands) { commands.send(uart_cmd::Shutdown{}); }

TEST(UartReconnect, APortThatWentIsOpenedAgainWithItsSettingsOnceItIsBack) {
  Unplug u;
  // Three tries find nothing, as the adapter takes its time to come back.
  u.board.on_close = [&] {
    if (u.board.closes == 1) u.board.open_failures = {kNotFound, kNotFound, kNotFound};
  };
  const auto events = u.run({uart_cmd::Connect{fake_config("/dev/ttyFAKE0")}},
                            at_nth("uart_connected", 2, shut_down));
  EXPECT_EQ(names(events),
            (std::vector<std::string>{"uart_ports", "uart_connected", "uart_rx", "uart_error",
                                      "uart_disconnected", "uart_reconnecting", "uart_connected"}));
  EXPECT_EQ(only<UartReconnecting>(events)[0].port_name, "/dev/ttyFAKE0");
  // The same port and settings, with the lines as the user last set them.
  UartConfig wanted = fake_config("/dev/ttyFAKE0");
  wanted.dtr = false;
  EXPECT_EQ(only<UartConnected>(events)[1].config, wanted);
  ASSERT_EQ(u.board.opened.size(), 5u);
  for (std::size_t i = 1; i < u.board.opened.size(); ++i) {
    EXPECT_EQ(u.board.opened[i].first, "/dev/ttyFAKE0");
    EXPECT_EQ(u.board.opened[i].second, port_settings_from(wanted));
  }
  // Tried at once, then every 250 ms.
  EXPECT_EQ((u.between<UartReconnecting, UartConnected>()), 750ms);
}

TEST(UartReconnect, ANoticeOfPortsChangingTriesAtOnce) {
  Unplug u;
  u.board.on_close = [&] {
    if (u.board.closes == 1) u.board.open_failures = {kNotFound};
  };
  // The port appears while its first try fails: the notice does not wait the 250 ms out.
  Sender<UartCommand> queue;
  u.board.on_open = [&] {
    if (u.board.opened.size() == 2) queue.send(uart_cmd::PortsChanged{});
  };
  const auto events =
      u.run({uart_cmd::Connect{fake_config("/dev/ttyFAKE0")}},
            [&, connected = 0](const AppEvent& event, const Sender<UartCommand>& commands) mutable {
              if (std::holds_alternative<UartReconnecting>(event)) queue = commands;
              if (std::holds_alternative<UartConnected>(event) && ++connected == 2)
                shut_down(commands);
            });
  EXPECT_EQ(names(events, 3), (std::vector<std::string>{"uart_error", "uart_disconnected",
                                                        "uart_reconnecting", "uart_connected"}));
  EXPECT_EQ((u.between<UartReconnecting, UartConnected>()), 0ms);
}

TEST(UartReconnect, ThePortIsFoundByItsLastingNameUnderANewNumber) {
  Unplug u;
  const std::string by_id = "/dev/serial/by-id/usb-Board-if00";
  u.port_list.lasting = {{"/dev/ttyFAKE0", by_id}};
  const auto events =
      u.run({uart_cmd::Connect{fake_config("/dev/ttyFAKE0")}},
            [&, connected = 0](const AppEvent& event, const Sender<UartCommand>& commands) mutable {
              // Unplugged, the name leads nowhere; plugged in again, to a new number.
              if (std::holds_alternative<UartReconnecting>(event)) {
                u.port_list.behind = {{by_id, "/dev/ttyFAKE3"}};
              }
              if (std::holds_alternative<UartConnected>(event) && ++connected == 2)
                shut_down(commands);
            });
  EXPECT_EQ(names(events, 3), (std::vector<std::string>{"uart_error", "uart_disconnected",
                                                        "uart_reconnecting", "uart_connected"}));
  EXPECT_EQ(only<UartReconnecting>(events)[0].port_name, "/dev/ttyFAKE0");
  UartConfig wanted = fake_config("/dev/ttyFAKE3");
  wanted.dtr = false;
  EXPECT_EQ(only<UartConnected>(events)[1].config, wanted);
  ASSERT_EQ(u.board.opened.size(), 2u);
  EXPECT_EQ(u.board.opened[1].first, "/dev/ttyFAKE3");
}

TEST(UartReconnect, TheUsersDisconnectConnectOrSwitchStopsIt) {
  struct Case {
    const char* what;
    std::vector<UartCommand> before;  // queued before the Connect
    std::vector<UartCommand> on_reconnecting;
    std::vector<std::string> names;  // after uart_disconnected
    std::vector<std::string> opened;
  } cases[] = {
      {"Disconnect",
       {},
       {uart_cmd::Disconnect{}},
       {"uart_reconnecting", "uart_disconnected"},
       {"/dev/ttyFAKE0"}},
      {"auto-reconnect switched off",
       {},
       {uart_cmd::SetAutoReconnect{false}},
       {"uart_reconnecting", "uart_disconnected"},
       {"/dev/ttyFAKE0"}},
      {"a new Connect",
       {},
       {uart_cmd::Connect{fake_config("/dev/ttyFAKE1")}},
       {"uart_reconnecting", "uart_connected"},
       {"/dev/ttyFAKE0", "/dev/ttyFAKE1"}},
      {"auto-reconnect off beforehand",
       {uart_cmd::SetAutoReconnect{false}},
       {},
       {},
       {"/dev/ttyFAKE0"}},
  };
  for (auto& c : cases) {
    Unplug u;
    auto commands = c.before;
    commands.push_back(uart_cmd::Connect{fake_config("/dev/ttyFAKE0")});
    const auto react = [&](const AppEvent& event, const Sender<UartCommand>& queue) {
      if (std::holds_alternative<UartReconnecting>(event)) {
        for (const auto& command : c.on_reconnecting) queue.send(command);
      }
      // Whatever ends the reconnecting is the last event.
      const auto posted = u.log->size() + 1;  // this one is not kept yet
      if (posted > 5 || (c.on_reconnecting.empty() && posted == 5)) shut_down(queue);
    };
    const auto events = u.run(commands, react);
    EXPECT_EQ(names(events, 5), c.names) << c.what;
    std::vector<std::string> opened;
    for (const auto& [name, settings] : u.board.opened) opened.push_back(name);
    EXPECT_EQ(opened, c.opened) << c.what;
  }
}

// The worker on its own thread, told of changes by a fake watch.
TEST(UartHotPlug, PortsComingAndGoingAreListedWithoutBeingAsked) {
  FakeClock clock;
  FakeBoard board{clock};
  FakeLayer layer{board};
  FakePortList ports;
  ports.ports = {{"/dev/ttyS0", "serial"}};
  FakePortWatch watch;
  auto log = std::make_shared<testing::EventRecorder>();
  auto [sender, receiver] = make_queue<UartCommand>();
  std::thread worker([&, r = std::move(receiver)]() mutable {
    run_uart_worker(std::move(r), EventProxy(log), layer, ports, watch, clock);
  });
  const auto lists = [&] {
    std::vector<std::vector<UartPortInfo>> out;
    for (const auto& p : log->only<UartPorts>()) out.push_back(p.ports);
    return out;
  };
  ASSERT_TRUE(log->wait_for<UartPorts>(1));

  const std::vector<UartPortInfo> plugged = {{"/dev/ttyS0", "serial"}, {"/dev/ttyUSB0", "FT232R"}};
  ports.set_ports({{"/dev/ttyUSB0", "FT232R"}, {"/dev/ttyS0", "serial"}});
  // A burst of notices for one change is one list.
  for (int i = 0; i < 4; ++i) watch.fire();
  ASSERT_TRUE(log->wait_for<UartPorts>(2));
  // Notices that change nothing post nothing: the next list is the unplug's.
  watch.fire();
  ports.set_ports({{"/dev/ttyS0", "serial"}});
  watch.fire();
  ASSERT_TRUE(log->wait_for<UartPorts>(3));
  sender.send(uart_cmd::Drain{});
  ASSERT_TRUE(log->wait_for<UartPorts>(3));
  const std::vector<std::vector<UartPortInfo>> want = {
      {{"/dev/ttyS0", "serial"}}, plugged, {{"/dev/ttyS0", "serial"}}};

  // The watch's notices do not keep the worker: it ends once the last sender is gone.
  sender = Sender<UartCommand>();
  worker.join();
  EXPECT_EQ(lists(), want);
}

// Where nothing tells of devices, the watch lists the ports each period and
// tells of changes only.
TEST(UartHotPlug, ThePollingWatchTellsOfChangedListsOnly) {
  FakeClock clock;
  FakePortList ports;
  ports.ports = {{"COM1", "Serial0"}};
  std::mutex mutex;
  std::condition_variable told;
  int changes = 0;
  {
    PollingPortWatch watch(ports, clock);
    watch.start([&] {
      std::lock_guard lock(mutex);
      ++changes;
      told.notify_all();
    });
    const auto wait_for = [&](int n) {
      std::unique_lock lock(mutex);
      return told.wait_for(lock, 10s, [&] { return changes >= n; });
    };
    // The same ports in another order are no change.
    ports.set_ports({{"COM5", "Serial4"}, {"COM1", "Serial0"}});
    ASSERT_TRUE(wait_for(1));
    ports.set_ports({{"COM1", "Serial0"}, {"COM5", "Serial4"}});
    ports.set_ports({{"COM1", "Serial0"}});
    ASSERT_TRUE(wait_for(2));
    // Each look is a period later on the clock.
    const auto before = clock.now();
    ports.set_ports({});
    ASSERT_TRUE(wait_for(3));
    EXPECT_GE(clock.now() - before, 1s);
  }
  EXPECT_EQ(changes, 3);
}

}  // namespace
}  // namespace lumerith
