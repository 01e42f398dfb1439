#include <gtest/gtest.h>

#include "support/pty_pair.h"
#include "worker_rig.h"

namespace lumerith {
namespace {

using testing::connect_to;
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

}  // namespace
}  // namespace lumerith
