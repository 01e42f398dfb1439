// The serial worker over real pseudo-terminals when the board's side goes
// and comes back, and the port list following links made and removed in a
// by-id style folder, through the platform's port list and watch.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "support/pty_pair.h"
#include "uart/linux/sysfs_port_list.h"
#include "uart/linux/udev_port_watch.h"
#include "worker_rig.h"

namespace lumerith {
namespace {

using testing::BoardOnALink;
using testing::connect_to;
using testing::expect_lines_both_ways;
using testing::has;
using testing::names;
using testing::PtyPair;
using testing::raws;
using testing::Worker;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A folder that plays /dev/serial/by-id: links named after a board.
class ByIdFolder {
 public:
  ByIdFolder() {
    char dir[] = "/tmp/lumerith-by-id-XXXXXX";
    if (::mkdtemp(dir)) path_ = dir;
  }
  ~ByIdFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  ByIdFolder(const ByIdFolder&) = delete;
  ByIdFolder& operator=(const ByIdFolder&) = delete;

  const fs::path& path() const { return path_; }
  std::string link(const std::string& name) const { return (path_ / name).string(); }
  // Made in one step, as udev does.
  bool point(const std::string& name, const std::string& device) const {
    const std::string fresh = link("." + name + ".new");
    ::unlink(fresh.c_str());
    return ::symlink(device.c_str(), fresh.c_str()) == 0 &&
           std::rename(fresh.c_str(), link(name).c_str()) == 0;
  }
  void remove(const std::string& name) const { ::unlink(link(name).c_str()); }

 private:
  fs::path path_;
};

// The worker with the platform's port list and watch over `folder`.
struct PlatformWorker {
  explicit PlatformWorker(const ByIdFolder& folder)
      : ports("/sys", folder.path()), watch(folder.path()), worker(ports, watch) {}
  SysfsPortList ports;
  UdevPortWatch watch;
  Worker worker;
};

const char* const kBoardId = "usb-Tarvoni_KX-R9_0001-if00-port0";

// Until a uart_connected at `from` or later, waited for no more than a second.
bool connected_within_a_second(Worker& worker, std::size_t from) {
  return worker.events().wait_until(has<UartConnected>(from), 1s);
}

TEST(PtyReconnect, TheSameNameThroughALinkIsOpenedAgainOnceItLeadsToTheBoard) {
  BoardOnALink board;
  ASSERT_TRUE(board.plugged());
  Worker worker;
  const auto connect = connect_to(board.name());
  ASSERT_TRUE(worker.opens(board.name()));
  ASSERT_TRUE(board.board().board_writes("V: 1\r\n"));
  ASSERT_TRUE(worker.events().wait_until(has<UartRx>()));

  std::size_t at = worker.events().size();
  board.hang_up();
  auto events = worker.events().events_when(has<UartReconnecting>(at));
  EXPECT_EQ(names(events, at),
            (std::vector<std::string>{"uart_error", "uart_disconnected", "uart_reconnecting"}));
  EXPECT_EQ(std::get<UartReconnecting>(events.back()).port_name, board.name());

  // Unplugged for a while: the name leads nowhere, then to the board as another device.
  board.unplug();
  at = worker.events().size();
  ASSERT_TRUE(board.plug_in());
  ASSERT_TRUE(connected_within_a_second(worker, at)) << "not opened again within a second";
  events = worker.events().events();
  EXPECT_EQ(names(events, at), std::vector<std::string>{"uart_connected"});
  EXPECT_EQ(std::get<UartConnected>(events[at]).config, connect.config);
  expect_lines_both_ways(worker, board.board(), at);
}

TEST(PtyReconnect, ABoardBackUnderANewPathIsFoundByItsByIdName) {
  ByIdFolder by_id;
  ASSERT_FALSE(by_id.path().empty());
  auto first = std::make_unique<PtyPair>();
  ASSERT_TRUE(first->ok());
  ASSERT_TRUE(by_id.point(kBoardId, first->slave_name()));
  PlatformWorker platform(by_id);
  Worker& worker = platform.worker;
  // The user picked the device itself, not its link.
  ASSERT_TRUE(worker.opens(first->slave_name()));

  std::size_t at = worker.events().size();
  first->close_master();
  ASSERT_TRUE(worker.events().wait_until(has<UartReconnecting>(at)));
  // Plugged in again as the next number while the old one is still on its way out.
  PtyPair second;
  ASSERT_TRUE(second.ok());
  ASSERT_NE(second.slave_name(), first->slave_name());
  at = worker.events().size();
  ASSERT_TRUE(by_id.point(kBoardId, second.slave_name()));
  ASSERT_TRUE(connected_within_a_second(worker, at)) << "not opened again within a second";
  const auto events = worker.events().events();
  // The list may say first that the link leads elsewhere now.
  EXPECT_EQ(testing::only<UartConnected>(events, at).at(0).config.port_name, second.slave_name());
  first.reset();
  ASSERT_TRUE(second.board_writes("C: 4.70 nF\r\n"));
  EXPECT_EQ(raws(worker.events().events_when(has<UartRx>(at)), at),
            std::vector<std::string>{"C: 4.70 nF"});
}

// Pseudo-terminals are not in sysfs: a link to one in the by-id folder is
// how one is listed, and it comes and goes with the link.
TEST(PtyHotPlug, ALinkMadeAndRemovedIsListedAndUnlistedWithinASecond) {
  ByIdFolder by_id;
  ASSERT_FALSE(by_id.path().empty());
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  PlatformWorker platform(by_id);
  Worker& worker = platform.worker;
  ASSERT_TRUE(worker.events().wait_until(has<UartPorts>()));
  const auto listed = [&](std::size_t from) {
    return std::get<UartPorts>(worker.events().events(from).front()).ports;
  };
  const auto board = UartPortInfo{by_id.link(kBoardId), "Link to " + pty.slave_name()};
  const auto has_board = [&](const std::vector<UartPortInfo>& ports) {
    return std::find(ports.begin(), ports.end(), board) != ports.end();
  };
  EXPECT_FALSE(has_board(listed(0)));

  std::size_t at = worker.events().size();
  ASSERT_TRUE(by_id.point(kBoardId, pty.slave_name()));
  ASSERT_TRUE(worker.events().wait_until(has<UartPorts>(at), 1s)) << "no list within a second";
  EXPECT_TRUE(has_board(listed(at)));

  // A link that leads nowhere is no port; it changes the folder, not the list.
  at = worker.events().size();
  ASSERT_TRUE(by_id.point("usb-Unplugged-if00", by_id.link("gone")));
  by_id.remove(kBoardId);
  ASSERT_TRUE(worker.events().wait_until(has<UartPorts>(at), 1s)) << "no list within a second";
  EXPECT_FALSE(has_board(listed(at)));
  worker.send(uart_cmd::ListPorts{});
  ASSERT_TRUE(worker.events().wait_until(has<UartPorts>(at + 1)));
  EXPECT_EQ(listed(at + 1), listed(at));
}

}  // namespace
}  // namespace lumerith
