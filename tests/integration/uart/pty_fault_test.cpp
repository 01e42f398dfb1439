// The serial worker over real pseudo-terminals when the board misbehaves:
// unplugged mid-stream, held by someone else (alive or killed while holding
// it), gone before it is opened, flooding without line feeds, or not taking
// what is written to it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <functional>
#include <optional>
#include <regex>

#include "support/pty_pair.h"
#include "uart/uart_port.h"
#include "worker_rig.h"

namespace lumerith {
namespace {

using testing::BoardOnALink;
using testing::config_for;
using testing::connect_to;
using testing::errors;
using testing::eventually;
using testing::expect_lines_both_ways;
using testing::has;
using testing::names;
using testing::PortLink;
using testing::PtyPair;
using testing::raws;
using testing::Worker;
using namespace std::chrono_literals;

TEST(PtyFaults, UnplugMidStreamGivesOneErrorAndOneDisconnectedAndTheSameNameComesBack) {
  BoardOnALink board;
  ASSERT_TRUE(board.plugged());
  const std::string port = board.name();
  Worker worker;
  // The user comes back by hand here; coming back on its own has tests of its own.
  worker.send(uart_cmd::SetAutoReconnect{false});
  ASSERT_TRUE(worker.opens(port));

  // A whole line, then half of one that the port has taken in when the board goes.
  ASSERT_TRUE(board.board().board_writes("V: 1\r\nV: 2"));
  ASSERT_TRUE(eventually([&] { return board.board().unread_by_port() == 0; }));
  ASSERT_EQ(raws(worker.events().events_when(has<UartRx>())), std::vector<std::string>{"V: 1"});
  std::size_t at = worker.wait_for(0).size();
  board.hang_up();
  ASSERT_TRUE(worker.events().wait_until(has<UartDisconnected>(at), 1s))
      << "no uart_disconnected within a second";
  // Nothing else comes from the dead port: the port list answers next.
  worker.send(uart_cmd::ListPorts{});
  auto events = worker.events().events_when(has<UartPorts>(at));
  EXPECT_EQ(names(events, at),
            (std::vector<std::string>{"uart_rx", "uart_error", "uart_disconnected", "uart_ports"}));
  EXPECT_EQ(raws(events, at), std::vector<std::string>{"V: 2"});
  EXPECT_EQ(errors(events, at), std::vector<std::string>{"UART read error on " + port +
                                                         ": Input/output error (Error 5)"});

  // Still unplugged: the name leads nowhere.
  board.unplug();
  at = events.size();
  worker.send(connect_to(port));
  events = worker.events().events_when(has<UartError>(at));
  EXPECT_EQ(names(events, at), std::vector<std::string>{"uart_error"});
  EXPECT_EQ(errors(events, at),
            std::vector<std::string>{"Failed to open " + port +
                                     ": Port not found (Check device connection) (Error 2)"});

  // Plugged in again, as another device under the same name.
  ASSERT_TRUE(board.plug_in());
  at = events.size();
  worker.send(connect_to(port));
  events = worker.events().events_when(has<UartConnected>(at));
  ASSERT_EQ(names(events, at), std::vector<std::string>{"uart_connected"});
  EXPECT_EQ(std::get<UartConnected>(events[at]).config.port_name, port);
  expect_lines_both_ways(worker, board.board(), at);
}

TEST(PtyFaults, UnplugDuringABlockedWriteReportsTheWriteAndTheRead) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  Worker worker;
  ASSERT_TRUE(worker.opens(pty.slave_name()));
  const std::size_t at = worker.wait_for(0).size();
  // The board reads nothing, so the write waits for room once the terminal is full.
  worker.send(uart_cmd::Send{std::string(1 << 20, 'w'), "none", false});
  ASSERT_TRUE(eventually([&] { return pty.board_has_input(); }));
  pty.close_master();
  const auto events = worker.events().events_when(has<UartReconnecting>(at));
  EXPECT_EQ(names(events, at),
            (std::vector<std::string>{"uart_error", "uart_error", "uart_disconnected",
                                      "uart_reconnecting"}));
  EXPECT_EQ(errors(events, at),
            (std::vector<std::string>{
                "UART write error on " + pty.slave_name() + ": Input/output error (Error 5)",
                "UART read error on " + pty.slave_name() + ": Input/output error (Error 5)"}));
}

TEST(PtyFaults, BusyPortGivesTheAccessDeniedTextAndTheWorkerKeepsServing) {
  struct Holder {
    const char* what;
    std::function<int(const std::string&)> hold;  // returns the descriptor to let go of
    const char* codes;
  } holders[] = {
      {"another opener with a lock",
       [](const std::string& name) {
         const int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
         ::flock(fd, LOCK_EX | LOCK_NB);
         return fd;
       },
       "11"},
      {"another opener in exclusive mode",
       [](const std::string& name) {
         const int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
         ::ioctl(fd, TIOCEXCL);
         return fd;
       },
       "16"},
  };
  for (const auto& h : holders) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    const int held = h.hold(pty.slave_name());
    ASSERT_GE(held, 0) << h.what;
    Worker worker;
    worker.send(connect_to(pty.slave_name()));
    worker.send(uart_cmd::ListPorts{});
    auto events = worker.wait_for(3);
    EXPECT_EQ(names(events), (std::vector<std::string>{"uart_ports", "uart_error", "uart_ports"}))
        << h.what;
    const auto texts = errors(events);
    ASSERT_EQ(texts.size(), 1u) << h.what;
    EXPECT_TRUE(std::regex_match(
        texts[0], std::regex("Failed to open " + pty.slave_name() +
                             ": Access denied \\(Port may be in use by another application\\) "
                             "\\(Error (" +
                             h.codes + ")\\)")))
        << h.what << ": " << texts[0];

    ::ioctl(held, TIOCNXCL);
    ::close(held);
    worker.send(connect_to(pty.slave_name()));
    EXPECT_EQ(names(worker.wait_for(4)).back(), "uart_connected") << h.what;
  }

  // This program's own open port is busy for a second opener as well.
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  Worker first, second;
  first.send(connect_to(pty.slave_name()));
  ASSERT_EQ(names(first.wait_for(2)).back(), "uart_connected");
  second.send(connect_to(pty.slave_name()));
  const auto texts = errors(second.events().events_when(has<UartError>()));
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_TRUE(std::regex_search(texts[0], std::regex(": Access denied .* \\(Error (16|11)\\)$")))
      << texts[0];
}

// Another program holding the port: a child that opens it, sets exclusive
// mode (after taking the lock, when asked) and waits to be killed, which
// gives it no chance to clear the mode.
class Holder {
 public:
  Holder(const std::string& name, bool lock) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    const char* path = name.c_str();
    pid_ = ::fork();
    if (pid_ == 0) {
      // Nothing but system calls in the child of a process with threads.
      const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
      const bool held =
          fd >= 0 && (!lock || ::flock(fd, LOCK_EX | LOCK_NB) == 0) && ::ioctl(fd, TIOCEXCL) == 0;
      const char answer = held ? '1' : '0';
      (void)!::write(ready[1], &answer, 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char answer = '0';
    holds_ = pid_ > 0 && ::read(ready[0], &answer, 1) == 1 && answer == '1';
    ::close(ready[0]);
  }
  ~Holder() { kill(); }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  bool holds() const { return holds_; }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool holds_ = false;
};

const std::string kAccessDenied =
    ": Access denied \\(Port may be in use by another application\\) \\(Error ";

TEST(PtyFaults, PortHeldByAnotherLiveProgramIsRefused) {
  struct Case {
    const char* what;
    bool lock;
    const char* codes;  // as root the lock refuses first
  } cases[] = {
      {"exclusive mode set by a program that takes no lock", false, "16"},
      {"exclusive mode and the lock", true, "11|16"},
  };
  TermiosSerialLayer layer;
  for (const auto& c : cases) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    // Only the holder has the port open besides us.
    pty.close_slave();
    Holder holder(pty.slave_name(), c.lock);
    ASSERT_TRUE(holder.holds()) << c.what;
    auto port = UartPort::open(config_for(pty.slave_name()), layer);
    ASSERT_FALSE(port.ok()) << c.what;
    EXPECT_TRUE(std::regex_match(port.error(), std::regex("Failed to open " + pty.slave_name() +
                                                          kAccessDenied + "(" + c.codes + ")\\)")))
        << c.what << ": " << port.error();
  }
}

TEST(PtyFaults, PortLeftExclusiveByAKilledOwnerCanBeOpened) {
  struct Case {
    const char* what;
    bool lock;
  } cases[] = {
      {"an owner with the lock", true},
      {"an owner without a lock", false},
  };
  TermiosSerialLayer layer;
  for (const auto& c : cases) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    pty.close_slave();
    Holder holder(pty.slave_name(), c.lock);
    ASSERT_TRUE(holder.holds()) << c.what;
    holder.kill();
    // A pseudo-terminal keeps exclusive mode while its board side is open.
    const int probe = ::open(pty.slave_name().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0 && errno == EBUSY) {
      GTEST_SKIP() << "the kernel refuses a terminal left exclusive to every opener without "
                      "CAP_SYS_ADMIN (run as root): nothing can take it over";
    }
    ASSERT_GE(probe, 0) << c.what << ": errno " << errno;
    int exclusive = 0;
    EXPECT_EQ(::ioctl(probe, TIOCGEXCL, &exclusive), 0);
    EXPECT_NE(exclusive, 0) << c.what << ": the mode was not left behind";
    ::close(probe);

    auto port = UartPort::open(config_for(pty.slave_name()), layer);
    ASSERT_TRUE(port.ok()) << c.what << ": " << port.error();
    // Taken over, the port is ours alone again.
    auto second = UartPort::open(config_for(pty.slave_name()), layer);
    EXPECT_FALSE(second.ok()) << c.what;
    const std::uint8_t hi[] = {'h', 'i'};
    ASSERT_TRUE(port.value().write(hi).ok());
    EXPECT_EQ(pty.board_reads(2), "hi") << c.what;
  }
}

TEST(PtyFaults, PortThatVanishesBetweenListingAndOpeningIsNotFound) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  PortLink link;
  struct Case {
    const char* what;
    std::function<void()> vanish;
    std::string name;
  } cases[] = {
      {"its name removed", [&] { link.remove(); }, link.path()},
      {"its name left pointing nowhere", [&] { link.point_at(link.path() + ".gone"); },
       link.path()},
      {"a name cut by a NUL", [] {}, pty.slave_name() + std::string(1, '\0') + "x"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(link.point_at(pty.slave_name()));
    Worker worker(nullptr, {{link.path(), "Board"}});
    const auto listed = worker.wait_for(1);
    ASSERT_EQ(std::get<UartPorts>(listed[0]).ports,
              (std::vector<UartPortInfo>{{link.path(), "Board"}}));
    c.vanish();
    worker.send(connect_to(c.name));
    worker.send(uart_cmd::ListPorts{});
    const auto events = worker.wait_for(3);
    EXPECT_EQ(names(events, 1), (std::vector<std::string>{"uart_error", "uart_ports"})) << c.what;
    EXPECT_EQ(errors(events), std::vector<std::string>{"Failed to open " + c.name +
                                                       ": Port not found (Check device "
                                                       "connection) (Error 2)"})
        << c.what;
  }
}

// Heap bytes in use, where the allocator can say (not under the sanitizers,
// whose allocators keep freed memory on purpose).
std::optional<std::size_t> heap_in_use() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return std::nullopt;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  return std::nullopt;
#endif
#endif
  const struct mallinfo2 m = ::mallinfo2();
  return m.uordblks + m.hblkhd;
}

// A page that falls behind now and then: it stops taking events until the
// worker has filled the backlog it allows and stopped reading, then catches up.
// Not the shared recorder: it hands events on from a thread of its own, so the
// backlog the worker sees is a real one.
class LaggingPage final : public EventSink {
 public:
  explicit LaggingPage(PtyPair& pty) : pty_(pty), baseline_(heap_in_use()) {
    reader_ = std::thread([this] { take_all(); });
  }
  ~LaggingPage() override {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    changed_.notify_all();
    reader_.join();
  }

  bool post(AppEvent& event) override {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(event));
      max_backlog_ = std::max(max_backlog_, queue_.size());
    }
    changed_.notify_all();
    return true;
  }
  std::size_t backlog() const override {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }

  bool wait_connected() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return connected_; });
  }
  bool wait_bytes(std::uint64_t total) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return bytes_ >= total; });
  }
  std::uint64_t bytes() const { return locked(bytes_); }
  std::size_t max_backlog() const { return locked(max_backlog_); }
  std::size_t largest_chunk() const { return locked(largest_chunk_); }
  int pauses_while_held_back() const { return held_back_pauses_; }
  std::optional<std::size_t> heap_growth() const {
    if (!baseline_) return std::nullopt;
    const std::size_t peak = locked(peak_);
    return peak > *baseline_ ? peak - *baseline_ : 0;
  }

 private:
  template <class T>
  T locked(const T& value) const {
    std::lock_guard lock(mutex_);
    return value;
  }

  void take_all() {
    for (std::uint64_t taken = 1;; ++taken) {
      if (taken % 4000 == 0) pause_until_the_worker_holds_back();
      AppEvent event;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return closing_ || !queue_.empty(); });
        if (queue_.empty()) return;
        event = std::move(queue_.front());
        queue_.pop_front();
      }
      const auto heap = heap_in_use();
      std::lock_guard lock(mutex_);
      if (heap) peak_ = std::max(peak_, *heap);
      if (std::holds_alternative<UartConnected>(event)) connected_ = true;
      if (auto* rx = std::get_if<UartRx>(&event)) {
        bytes_ += rx->byte_len;
        largest_chunk_ = std::max<std::size_t>(largest_chunk_, rx->byte_len);
      }
      event = AppEvent{};
      changed_.notify_all();
    }
  }

  void pause_until_the_worker_holds_back() {
    // The board keeps writing, so a worker that holds back leaves bytes
    // waiting in the port behind a backlog that stays put.
    if (eventually([&] { return backlog() >= 64 && pty_.unread_by_port() > 0; }, 5s)) {
      ++held_back_pauses_;
    }
  }

  PtyPair& pty_;
  const std::optional<std::size_t> baseline_;
  std::size_t peak_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<AppEvent> queue_;
  std::size_t max_backlog_ = 0;
  std::uint64_t bytes_ = 0;
  std::size_t largest_chunk_ = 0;
  std::atomic<int> held_back_pauses_{0};
  bool connected_ = false;
  bool closing_ = false;
  std::thread reader_;
};

TEST(PtyFaults, FloodWithoutLineFeedsKeepsMemoryFlatAndAccountsForEveryByte) {
  // 16 MiB and a tail that only the idle flush posts.
  constexpr std::size_t kTotal = (16u << 20) + 100;
  constexpr std::size_t kCap = 512;
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  const std::string block(64 * 1024, 'z');
  auto page = std::make_shared<LaggingPage>(pty);
  {
    Worker worker(page);
    worker.send(connect_to(pty.slave_name()));
    // Opening purges what the port held, so the board starts once it is open.
    ASSERT_TRUE(page->wait_connected());
    for (std::size_t sent = 0; sent < kTotal; sent += block.size()) {
      ASSERT_TRUE(pty.board_writes(block.substr(0, std::min(block.size(), kTotal - sent))));
    }
    EXPECT_TRUE(page->wait_bytes(kTotal));
  }
  EXPECT_EQ(page->bytes(), kTotal);
  EXPECT_EQ(page->largest_chunk(), kCap);
  // A read here posts at most two chunks, and the worker reads again only
  // while fewer than 64 and its last read's chunks wait.
  EXPECT_LE(page->max_backlog(), 64u + 2u + 2u);
  EXPECT_GE(page->pauses_while_held_back(), 4);
  if (const auto growth = page->heap_growth()) {
    EXPECT_LE(*growth, kCap + (1u << 20));
  }
}

TEST(PtyFaults, WritesToABoardThatTakesNothingEndOnceNothingMoves) {
  struct Case {
    const char* what;
    const char* flow;
    std::string hold;  // what the board sends to stop the port's output
  } cases[] = {
      {"a board that stops reading", "none", ""},
      {"a board holding XOFF", "software", "\x13!"},
  };
  for (const auto& c : cases) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    Worker worker;
    worker.send(connect_to(pty.slave_name(), c.flow));
    ASSERT_TRUE(worker.events().wait_until(has<UartConnected>()));
    if (!c.hold.empty()) {
      // Once the byte after XOFF has come through, XOFF has taken effect.
      ASSERT_TRUE(pty.board_writes(c.hold));
      ASSERT_EQ(raws(worker.events().events_when(has<UartRx>())), std::vector<std::string>{"!"});
    }
    std::size_t at = worker.wait_for(0).size();
    // 64 KiB would be allowed over ten minutes; a stalled line ends it within seconds.
    const std::string payload(64 * 1024, 'p');
    worker.send(uart_cmd::Send{payload, "none", false});
    auto events = worker.events().events_when(has<UartTx>(at), 20s);
    ASSERT_EQ(names(events, at), std::vector<std::string>{"uart_tx"}) << c.what;
    const auto& tx = std::get<UartTx>(events[at]);
    EXPECT_EQ(tx.payload, payload) << c.what;
    EXPECT_LT(tx.byte_len, payload.size()) << c.what;
    if (!c.hold.empty()) pty.board_writes("\x11");
    const std::string arrived = pty.board_reads(tx.byte_len);
    EXPECT_EQ(arrived.size(), tx.byte_len) << c.what;

    // The worker goes on: the next write goes out whole.
    at = events.size();
    worker.send(uart_cmd::Send{"HELP", "crlf", false});
    EXPECT_EQ(pty.board_reads(6), "HELP\r\n") << c.what;
    events = worker.events().events_when(has<UartTx>(at));
    EXPECT_EQ(std::get<UartTx>(events.back()).byte_len, 6u) << c.what;
  }
}

TEST(PtyFaults, HugeWriteReachesABoardThatReadsItAll) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  Worker worker;
  ASSERT_TRUE(worker.opens(pty.slave_name()));
  std::string payload(4 << 20, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i % 26);
  worker.send(uart_cmd::Send{payload, "crlf", false});
  EXPECT_EQ(pty.board_reads(payload.size() + 2), payload + "\r\n");
  const auto events = worker.events().events_when(has<UartTx>());
  EXPECT_EQ(std::get<UartTx>(events.back()).byte_len, payload.size() + 2);
}

}  // namespace
}  // namespace lumerith
