/*
 * Runs the serial worker on its own thread against a pseudo-terminal. Commands go in through its
 * queue, answers come back as recorded events, and the bytes themselves are checked at the board's
 * end. The port list comes first and the connection second, so a test's own events start at index
 * 2. The pair is declared before the worker, so the worker's thread has ended before the terminal
 * goes away.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <memory>

#include "spine/completion.h"
#include "support/pty_pair.h"
#include "worker_rig.h"

namespace lumerith {
namespace {

using testing::connect_to;
using testing::has;
using testing::names;
using testing::PtyPair;
using testing::raws;
using testing::Worker;

TEST(PtyWorker, SendsTextAndHexToTheBoard) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  Worker worker;
  worker.send(connect_to(pty.slave_name()));
  ASSERT_EQ(names(worker.wait_for(2)), (std::vector<std::string>{"uart_ports", "uart_connected"}));

  worker.send(uart_cmd::Send{"HELP", "crlf", false});
  EXPECT_EQ(pty.board_reads(6), "HELP\r\n");
  // Spaces, dashes, commas and a 0x prefix are all accepted between hex bytes. The five bytes are
  // sent without the line ending, although "crlf" is asked for.
  worker.send(uart_cmd::Send{"48 65-6C,6c 0x6F", "crlf", true});
  EXPECT_EQ(pty.board_reads(5), "Hello");
  const auto events = worker.wait_for(4);
  // The wait also returns when its deadline passes, so the size is checked before indexing.
  ASSERT_EQ(events.size(), 4u);
  const auto& tx = std::get<UartTx>(events[2]);
  // The hex text includes the line ending, while the payload below stays as it was typed.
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
  // Nine characters of text plus CR and LF, which raw leaves out.
  EXPECT_EQ(rx.byte_len, 11u);
  ASSERT_EQ(rx.parsed.size(), 1u);
  EXPECT_EQ(rx.parsed[0].mode, "voltage");

  ASSERT_TRUE(pty.board_writes("V: 1\r\nV: 2\r\n\r\n"));
  // An empty line still gives an event, its text being the count of its two bytes, CR and LF.
  EXPECT_EQ(raws(worker.wait_for(6), 3), (std::vector<std::string>{"V: 1", "V: 2", "[2 B]"}));

  // 600 bytes without a line feed: 512 at once, the rest after the line goes quiet.
  ASSERT_TRUE(pty.board_writes(std::string(600, 'z')));
  events = worker.wait_for(8);
  ASSERT_EQ(events.size(), 8u);
  EXPECT_EQ(std::get<UartRx>(events[6]).byte_len, 512u);
  EXPECT_EQ(std::get<UartRx>(events[7]).byte_len, 88u);
}

TEST(PtyWorker, CommandsQueuedAgainstASilentPortAreTakenAtOnce) {
  using namespace std::chrono_literals;
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  Worker worker;
  worker.send(connect_to(pty.slave_name()));
  ASSERT_TRUE(worker.events().wait_until(has<UartConnected>()));

  // Each sent once the one before is answered, so each comes during a read
  // of the silent line: waiting the reads out, they would take 11 s.
  const auto deadline = std::chrono::steady_clock::now() + 1s;
  std::string sent;
  for (std::size_t i = 0; i < 20; ++i) {
    const std::string text = "C" + std::to_string(i) + ";";
    sent += text;
    worker.send(uart_cmd::Send{text, "none", false});
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // All 20 sends share one deadline; the floor of 0 ms keeps a late one from waiting a negative
    // time.
    ASSERT_TRUE(worker.events().wait_for<UartTx>(i + 1, std::max(left, 0ms)))
        << i << " of 20 sends answered within a second";
  }
  EXPECT_EQ(pty.board_reads(sent.size()), sent);

  // An ending behind a few commands: the port is closed, and free, in time.
  auto done = std::make_shared<Completion>(1);
  for (int i = 0; i < 5; ++i) worker.send(uart_cmd::ListPorts{});
  worker.send(uart_cmd::Shutdown{done});
  ASSERT_TRUE(done->wait_until(std::chrono::steady_clock::now() + 1s));
  // One list from the start plus five answers: commands queued ahead of the shutdown are still
  // carried out.
  EXPECT_EQ(worker.events().count<UartPorts>(), 6u);
  const int fd = ::open(pty.slave_name().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0) << "the port stayed exclusive";
  // Starts at -1 so that a failed query can't pass for "not exclusive". The query is needed
  // because root can open an exclusive terminal anyway.
  int exclusive = -1;
  EXPECT_EQ(::ioctl(fd, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the port's lock was kept";
  ::close(fd);
}

}  // namespace
}  // namespace lumerith
