/*
 * Runs run_uart_worker on the test's own thread against a fake board, port list and clock, then
 * checks the events it posts and the calls it makes on the port. Commands are queued before the
 * worker starts or by a read step while it runs, so the script fixes their order against the
 * received bytes. Reads, silences and wakes are timed on the fake clock, which lets a limit such
 * as 64 against 65 ms be tested exactly. The port list is posted before the first command is
 * taken, so a full event list starts with uart_ports. Many tests compare the whole list of names,
 * so an extra event fails them just as a missing one does.
 */
#include "uart/uart_worker.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "fake_serial.h"
#include "support/event_recorder.h"

namespace lumerith {
namespace {

using testing::fake_config;
using testing::FakeBoard;
using testing::FakeClock;
using testing::FakeLayer;
using testing::FakePortList;
using testing::names;
using testing::only;
using testing::ReadStep;
using namespace std::chrono_literals;

// The name is passed on exactly as given, blanks included. Tests use names such as " /dev/ttyFAKE0
// " to show that error texts quote the configured name untrimmed.
UartCommand connect(std::string name = "/dev/ttyFAKE0", bool parse_telemetry = true) {
  return uart_cmd::Connect{fake_config(std::move(name), parse_telemetry)};
}

// Runs the worker on this thread over a scripted board until the script and
// the queued commands are used up.
struct Harness {
  // Declaration order matters: members are initialized from top to bottom, the board takes the
  // clock and the layer takes the board, so each must be declared after what it refers to.
  FakeClock clock;
  FakeBoard board{clock};
  FakeLayer layer{board};
  FakePortList port_list;
  // Shared with the EventProxy made in run(). A test that needs other recorder options replaces it
  // before calling run().
  std::shared_ptr<testing::EventRecorder> log = std::make_shared<testing::EventRecorder>();

  // Use a new Harness for each run: nothing here resets the log or the board's counters, so the
  // results of a second run would be mixed with those of the first.
  std::vector<AppEvent> run(std::vector<UartCommand> commands, std::deque<ReadStep> reads = {}) {
    auto [sender, receiver] = make_queue<UartCommand>();
    // The queue is filled before the worker starts, so these commands are already waiting, in
    // order, when it first looks.
    for (auto& c : commands) sender.send(std::move(c));
    board.reads = std::move(reads);
    // The board takes over the only sender, which lets a read step queue further commands from
    // inside the worker's own read call. No second thread is needed, so the order is the same on
    // every run.
    board.sender = std::move(sender);
    board.let_go_when_done();
    run_uart_worker(std::move(receiver), EventProxy(log), layer, port_list, clock);
    return log->events();
  }
};

// Collects the text of the received rows, which comes without its line ending. A test that cares
// about the ending has to look at byte_len or hex as well.
std::vector<std::string> raws(const std::vector<AppEvent>& events) {
  std::vector<std::string> out;
  for (const auto& rx : only<UartRx>(events)) out.push_back(rx.raw);
  return out;
}

std::vector<std::string> errors(const std::vector<AppEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : only<UartError>(events)) out.push_back(e.message);
  return out;
}

TEST(UartWorker, PostsTheOrderedPortListBeforeAnyCommand) {
  Harness h;
  // Listed in the wrong order on purpose. A plain string comparison would leave ttyUSB10 first,
  // because '1' sorts before '2'; the expected order compares the trailing numbers, 2 before 10.
  h.port_list.ports = {{"/dev/ttyUSB10", "ten"}, {"/dev/ttyUSB2", "two"}};
  const auto events = h.run({});
  // An ASSERT, because the next check reads events[0] and must not run on an empty list.
  ASSERT_EQ(names(events), (std::vector<std::string>{"uart_ports"}));
  const std::vector<UartPortInfo> want = {{"/dev/ttyUSB2", "two"}, {"/dev/ttyUSB10", "ten"}};
  EXPECT_EQ(std::get<UartPorts>(events[0]).ports, want);

  Harness open;
  // ListPorts is answered while a port is open too, with a second uart_ports and no effect on the
  // connection.
  EXPECT_EQ(names(open.run({connect(), uart_cmd::ListPorts{}})),
            (std::vector<std::string>{"uart_ports", "uart_connected", "uart_ports"}));
}

// Each case runs connect and then one Send. In text mode the line ending is appended to the
// payload; in HEX mode it is ignored, so "48 65-6C,6c 0x6F" with "crlf" writes the five bytes of
// "Hello" and no CR LF. Blanks, dashes, commas, 0x prefixes and lower-case digits are all accepted
// between or in the HEX bytes.
TEST(UartWorker, SendWritesTextWithItsLineEndingOrDecodedHex) {
  struct Case {
    uart_cmd::Send send;
    std::string written;  // empty with an error
    std::string hex;
    std::string error;
  } cases[] = {
      {{"HELP", "crlf", false}, "HELP\r\n", "48 45 4C 50 0D 0A", ""},
      {{"<V", "lf", false}, "<V\n", "3C 56 0A", ""},
      {{"<V", "cr", false}, "<V\r", "3C 56 0D", ""},
      {{"<V", "none", false}, "<V", "3C 56", ""},
      {{"<V", "CRLF", false}, "<V", "3C 56", ""},  // line endings compare exactly
      {{"\xC2\xB5", "crlf", false}, "\xC2\xB5\r\n", "C2 B5 0D 0A", ""},
      {{"48 65-6C,6c 0x6F", "crlf", true}, "Hello", "48 65 6C 6C 6F", ""},
      {{" ", "crlf", true}, "", "", "Empty HEX payload"},
      {{"0x", "crlf", true}, "", "", "Empty HEX payload"},
      {{"ABC", "crlf", true},
       "",
       "",
       "HEX payload must have an even number of hex digits (e.g. '48 65 6C 6C 6F')"},
      {{"4G", "crlf", true}, "", "", "Invalid HEX byte '4G'"},
  };
  for (const auto& c : cases) {
    // A new harness per case keeps the writes and events of one payload out of the next one's
    // checks.
    Harness h;
    const auto events = h.run({connect(), c.send});
    if (c.error.empty()) {
      EXPECT_EQ(h.board.writes, std::vector<std::string>{c.written}) << c.send.payload;
      const auto tx = only<UartTx>(events);
      ASSERT_EQ(tx.size(), 1u) << c.send.payload;
      // The event repeats the payload as the user typed it, while hex and byte_len describe the
      // bytes written. For "HELP" with "crlf" that is a payload of 4 characters and a byte_len of
      // 6.
      EXPECT_EQ(tx[0].payload, c.send.payload);
      EXPECT_EQ(tx[0].hex, c.hex);
      EXPECT_EQ(tx[0].byte_len, c.written.size());
      EXPECT_EQ(tx[0].timestamp.size(), 12u);
    } else {
      // A payload that does not decode is refused as a whole: nothing reaches the port and no
      // uart_tx is posted, only the error.
      EXPECT_TRUE(h.board.writes.empty()) << c.send.payload;
      EXPECT_EQ(errors(events), std::vector<std::string>{c.error});
      EXPECT_TRUE(only<UartTx>(events).empty());
    }
  }
}

TEST(UartWorker, SendReportsShortWritesFailedWritesAndAMissingPort) {
  Harness none;
  EXPECT_EQ(
      errors(none.run({uart_cmd::Send{"HELP", "crlf", false}})),
      std::vector<std::string>{"UART is not connected. Open UART Hardware Settings to connect."});

  Harness short_write;
  // The board takes 3 of the 6 bytes of "HELP\r\n". The event must report what was really written,
  // 48 45 4C, and not what was asked for.
  short_write.board.write_limit = 3;
  const auto tx = only<UartTx>(short_write.run({connect(), uart_cmd::Send{"HELP", "crlf", false}}));
  ASSERT_EQ(tx.size(), 1u);
  EXPECT_EQ(tx[0].hex, "48 45 4C");
  EXPECT_EQ(tx[0].byte_len, 3u);

  // The text names the port as configured and the platform's call; the port stays open.
  Harness failing;
  failing.board.write_error = IoError{5, "WriteFile"};
  const auto events = failing.run(
      {connect(" /dev/ttyFAKE0 "), uart_cmd::Send{"A", "crlf", false}, uart_cmd::Disconnect{}});
  EXPECT_EQ(errors(events),
            std::vector<std::string>{"UART WriteFile error on  /dev/ttyFAKE0  (Error 5)"});
  // The failed Send leaves a uart_error and no uart_tx. The one uart_disconnected comes from the
  // Disconnect command, not from the failure.
  EXPECT_EQ(names(events), (std::vector<std::string>{"uart_ports", "uart_connected", "uart_error",
                                                     "uart_disconnected"}));
}

// A row ends after a line feed or when it holds 512 bytes, whichever comes first, wherever the
// reads happen to be split. The lengths count the bytes as received, line ending included, so "V:
// 3.30 V" has 9 characters but a length of 11. The 600 bytes without a line feed give 512 at once
// and the other 88 only through the empty read.
TEST(UartWorker, CutsReceivedBytesAtLineFeedsAnd512Bytes) {
  const std::string a600(600, 'A');
  struct Case {
    const char* what;
    std::deque<ReadStep> reads;
    std::vector<std::string> raws;
    std::vector<std::uint64_t> lengths;
  } cases[] = {
      {"one line in one read", {{"V: 3.30 V\r\n"}}, {"V: 3.30 V"}, {11}},
      {"a line split over two reads", {{"V: 3.3"}, {"0 V\r\n"}}, {"V: 3.30 V"}, {11}},
      {"two lines in one read", {{"V: 1\r\nV: 2\r\n"}}, {"V: 1", "V: 2"}, {6, 6}},
      {"600 bytes without a line feed",
       {{a600}, {"", 537ms}},
       {a600.substr(0, 512), a600.substr(512)},
       {512, 88}},
      {"512 bytes reached by a line carried over from the last read",
       {{a600.substr(0, 300)}, {a600.substr(0, 300) + "\nV: 1\n"}},
       {a600.substr(0, 512), a600.substr(0, 88), "V: 1"},
       {512, 89, 5}},
      {"a lone CR LF", {{"\r\n"}}, {"[2 B]"}, {2}},
      {"only CR and LF are stripped", {{"\r\n \tV: 1 \r\r\n"}}, {"[2 B]", " \tV: 1 "}, {2, 10}},
      {"invalid UTF-8", {{"\xFFV\n"}}, {"\xEF\xBF\xBDV"}, {3}},
  };
  // Not const, since each case's reads are moved into the harness. The texts and lengths compared
  // afterwards stay in the case.
  for (auto& c : cases) {
    Harness h;
    const auto events = h.run({connect()}, std::move(c.reads));
    // Here the raw text departs from the bytes in two ways: a row of nothing but CR and LF shows
    // its size, "[2 B]", and an invalid byte becomes U+FFFD. The three bytes FF 56 0A therefore
    // keep a length of 3 although the replacement character alone takes three bytes in UTF-8.
    EXPECT_EQ(raws(events), c.raws) << c.what;
    std::vector<std::uint64_t> lengths;
    for (const auto& rx : only<UartRx>(events)) lengths.push_back(rx.byte_len);
    EXPECT_EQ(lengths, c.lengths) << c.what;
  }
}

// The limit is inclusive: an empty read that ends 64 ms after the last byte posts nothing, one at
// 65 ms posts the row. The 15 ms of the first read do not count, because the silence starts when
// its bytes arrive.
TEST(UartWorker, PartialLineIsPostedByAnEmptyRead65MsAfterItsLastByte) {
  struct Case {
    Clock::duration silence;
    std::vector<std::string> raws;
  } cases[] = {{64ms, {}}, {65ms, {"V: 1"}}, {537ms, {"V: 1"}}};
  for (const auto& c : cases) {
    Harness h;
    // Shutdown right after the empty read drops whatever it did not post.
    const auto events =
        h.run({connect()}, {{"V: 1", 15ms}, {"", c.silence, {uart_cmd::Shutdown{}}}});
    EXPECT_EQ(raws(events), c.raws) << c.silence.count();
  }
}

TEST(UartWorker, RxCarriesHexAndMeasurementsWhileTelemetryIsOn) {
  Harness h;
  const auto events = h.run({connect()}, {{"V: 3.30 V\r\n"}});
  const auto rx = only<UartRx>(events);
  ASSERT_EQ(rx.size(), 1u);
  // The hex keeps the closing 0D 0A that the raw text leaves out, so it shows the line exactly as
  // it was received.
  EXPECT_EQ(rx[0].hex, "56 3A 20 33 2E 33 30 20 56 0D 0A");
  ASSERT_EQ(rx[0].parsed.size(), 1u);
  EXPECT_EQ(rx[0].parsed[0].mode, "voltage");
  EXPECT_EQ(rx[0].parsed[0].raw_value_str, "3.30");
  EXPECT_EQ(rx[0].timestamp.size(), 12u);

  // Off from the config, back on by SetTelemetrySync, which posts nothing itself.
  Harness off;
  const auto toggled =
      off.run({connect("/dev/ttyFAKE0", false)},
              {{"V: 1\r\n", 15ms, {uart_cmd::SetTelemetrySync{true}}}, {"V: 2\r\n"}});
  const auto chunks = only<UartRx>(toggled);
  ASSERT_EQ(chunks.size(), 2u);
  // With telemetry off the row is still posted, only without readings. The command queued with the
  // first read is taken after that row, so it changes the second row and not the first.
  EXPECT_TRUE(chunks[0].parsed.empty());
  EXPECT_EQ(chunks[1].parsed.size(), 1u);
  EXPECT_EQ(names(toggled),
            (std::vector<std::string>{"uart_ports", "uart_connected", "uart_rx", "uart_rx"}));
}

// A board that ends its lines with CR alone: rows are cut as ever (at LF, at
// 512 bytes, by silence), and every line of them gives its reading.
TEST(UartWorker, ReadingsOfABoardEndingLinesWithCrAreAllRead) {
  Harness two;
  const auto rx = only<UartRx>(two.run({connect()}, {{"V: 2.10 V\rR: 1486.0 Ohm\r"}, {"", 537ms}}));
  ASSERT_EQ(rx.size(), 1u);
  // Only the CR at the end of the row is stripped. The one between the two lines stays in the
  // text.
  EXPECT_EQ(rx[0].raw, "V: 2.10 V\rR: 1486.0 Ohm");
  ASSERT_EQ(rx[0].parsed.size(), 2u);
  EXPECT_EQ(rx[0].parsed[0].raw_value_str, "2.10");
  EXPECT_EQ(rx[0].parsed[1].mode, "resistance");
  // The value is given with two decimals, so "1486.0" on the wire becomes "1486.00".
  EXPECT_EQ(rx[0].parsed[1].raw_value_str, "1486.00");

  // 100 lines of 12 bytes: the rows are cut at 512 bytes, mid-line.
  std::string stream;
  // A line such as "V: 100.25 V\r" has 12 bytes, so 42 lines fill 504 bytes and the first row ends
  // 8 bytes into the next, after "V: 142.2". If each row were parsed alone, that line could not
  // give its 142.25.
  for (int n = 100; n < 200; ++n) stream += "V: " + std::to_string(n) + ".25 V\r";
  Harness streaming;
  const auto chunks = only<UartRx>(streaming.run({connect()}, {{stream}, {"", 537ms}}));
  std::vector<std::uint64_t> lengths;
  std::vector<std::string> values;
  for (const auto& chunk : chunks) {
    lengths.push_back(chunk.byte_len);
    for (const auto& m : chunk.parsed) values.push_back(m.raw_value_str);
  }
  // 100 lines of 12 bytes make 1200 bytes: two full rows of 512 and the remaining 176, which the
  // empty read posts.
  EXPECT_EQ(lengths, (std::vector<std::uint64_t>{512, 512, 176}));
  // Must hold before the loop below, which indexes values up to 99. The count also shows that no
  // line cut by a row's end was read twice or lost.
  ASSERT_EQ(values.size(), 100u);
  for (int n = 100; n < 200; ++n) EXPECT_EQ(values[n - 100], std::to_string(n) + ".25");

  // Parsing off and on again: a line carried from before is not joined to new text.
  Harness toggled;
  // The 502 blanks bring the first read to exactly 512 bytes, so a row is cut right after "V: 2."
  // and the start of that line is carried over. Switching telemetry off and on must drop the
  // carried part; if it were kept, the "75" that follows would complete it to a false reading of
  // 2.75.
  const auto parts = only<UartRx>(toggled.run(
      {connect()}, {{std::string(502, ' ') + "V: 1\rV: 2.",
                     15ms,
                     {uart_cmd::SetTelemetrySync{false}, uart_cmd::SetTelemetrySync{true}}},
                    {"75\rV: 3\r"},
                    {"", 537ms}}));
  std::vector<std::string> readings;
  for (const auto& chunk : parts) {
    for (const auto& m : chunk.parsed) readings.push_back(m.raw_value_str);
  }
  EXPECT_EQ(readings, (std::vector<std::string>{"1.00", "3.00"}));
}

TEST(UartWorker, DisconnectPostsBufferedBytesThenDisconnected) {
  Harness h;
  // The line has no line feed and no silence has passed, so it is still buffered when Disconnect
  // is taken. It has to be posted before uart_disconnected, so that the page gets every byte while
  // the link still counts as up.
  const auto events = h.run({connect()}, {{"V: 1", 15ms, {uart_cmd::Disconnect{}}}});
  EXPECT_EQ(names(events), (std::vector<std::string>{"uart_ports", "uart_connected", "uart_rx",
                                                     "uart_disconnected"}));
  EXPECT_EQ(raws(events), std::vector<std::string>{"V: 1"});
  EXPECT_EQ(h.board.closes, 1);

  Harness idle;
  // With no port open, Disconnect is still answered by uart_disconnected, while SetLines and
  // SetTelemetrySync post nothing, not even an error.
  EXPECT_EQ(names(idle.run({uart_cmd::Disconnect{}, uart_cmd::SetLines{false, false},
                            uart_cmd::SetTelemetrySync{false}})),
            (std::vector<std::string>{"uart_ports", "uart_disconnected"}));
}

TEST(UartWorker, SetLinesDrivesTheOpenPortOnly) {
  Harness h;
  UartConfig handshake = fake_config();
  // Under rts_cts the flow control drives RTS, so SetLines may pass on only the other line. The
  // command asks for {false, true} and the layer gets {false, nothing}.
  handshake.flow_control = "rts_cts";
  const auto events = h.run({uart_cmd::Connect{handshake}, uart_cmd::SetLines{false, true},
                             uart_cmd::Disconnect{}, uart_cmd::SetLines{true, true}});
  EXPECT_EQ(names(events),
            (std::vector<std::string>{"uart_ports", "uart_connected", "uart_disconnected"}));
  // One call in all: neither the Connect nor the SetLines after the Disconnect reaches the port's
  // lines.
  EXPECT_EQ(h.board.line_calls,
            (std::vector<std::pair<bool, std::optional<bool>>>{{false, std::nullopt}}));
}

// Lines the port did not take are an error, with the platform's text or, where
// it has none, its call; the port stays open.
TEST(UartWorker, SetLinesThatFailSaysWhy) {
  const struct {
    IoError error;
    std::string text;
  } cases[] = {
      {{25, "ioctl(TIOCMBIS)", "this port has no modem control lines"},
       "Hardware lines not updated on  /dev/ttyFAKE0: this port has no modem control lines "
       "(Error 25)"},
      {{1, "EscapeCommFunction"},
       "Hardware lines not updated on  /dev/ttyFAKE0: EscapeCommFunction failed (Error 1)"},
  };
  for (const auto& c : cases) {
    Harness h;
    h.board.lines_error = c.error;
    const auto events = h.run({connect(" /dev/ttyFAKE0"), uart_cmd::SetLines{false, true},
                               uart_cmd::Send{"A", "none", false}});
    // The uart_tx after the error shows that the port can still be written to.
    EXPECT_EQ(names(events),
              (std::vector<std::string>{"uart_ports", "uart_connected", "uart_error", "uart_tx"}));
    EXPECT_EQ(errors(events), std::vector<std::string>{c.text});
  }
}

// A port that never opened was never connected: only its error is posted.
TEST(UartWorker, FailedOpenPostsOnlyItsError) {
  Harness h;
  // Holds a single failure, used up by the first Connect, so the third one succeeds on the same
  // board.
  h.board.open_failures.push_back({OpenStep::Open, OpenReason::AccessDenied, 11, "flock()"});
  const auto events =
      h.run({connect("/dev/ttyBUSY0", false), uart_cmd::Connect{fake_config(" ")}, connect()},
            {{"V: 1\r\n"}});
  // Neither failure posts uart_disconnected or uart_reconnecting: a port that has not been open is
  // not tried again by the worker itself.
  EXPECT_EQ(names(events), (std::vector<std::string>{"uart_ports", "uart_error", "uart_error",
                                                     "uart_connected", "uart_rx"}));
  EXPECT_EQ(errors(events),
            (std::vector<std::string>{"Failed to open /dev/ttyBUSY0: Access denied (Port may be "
                                      "in use by another application) (Error 11)",
                                      "No COM port specified."}));
  EXPECT_EQ(h.board.opened.size(), 2u);  // the blank name never reached the layer
  EXPECT_EQ(only<UartConnected>(events)[0].config, fake_config());
}

// The link that was up is gone: the page hears that it went down.
TEST(UartWorker, FailedReopenWhileConnectedPostsErrorThenDisconnected) {
  Harness h;
  // The old port is closed before the new one fails to open.
  h.board.on_close = [&] {
    // Queued only when the old port closes. Set up before the run, the failure would hit the first
    // Connect instead, and there would be no link to lose.
    h.board.open_failures.push_back({OpenStep::Open, OpenReason::NotFound, 2, "open()"});
  };
  const auto events = h.run({connect(), connect("/dev/ttyGONE0"), uart_cmd::ListPorts{}});
  EXPECT_EQ(names(events), (std::vector<std::string>{"uart_ports", "uart_connected", "uart_error",
                                                     "uart_disconnected", "uart_ports"}));
  // Counts the old port only, since the one that failed to open has nothing to close. The
  // ListPorts at the end is still answered, so the worker goes on after the failure.
  EXPECT_EQ(h.board.closes, 1);
}

TEST(UartWorker, ConnectWhileOpenPostsTheOldPortsBytesAndReplacesItSilently) {
  Harness h;
  const auto events = h.run({connect(), connect("/dev/ttyFAKE1")}, {{"V: 1"}, {"V: 2\r\n"}});
  // There is no uart_disconnected between the two connections. The old port's "V: 1" is posted
  // before the second uart_connected, so it is not taken for data of the new port.
  EXPECT_EQ(names(events), (std::vector<std::string>{"uart_ports", "uart_connected", "uart_rx",
                                                     "uart_connected", "uart_rx"}));
  EXPECT_EQ(raws(events), (std::vector<std::string>{"V: 1", "V: 2"}));
  // The old port is closed when it is replaced, the new one when the worker ends.
  EXPECT_EQ(h.board.closes, 2);
}

TEST(UartWorker, ReadFailurePostsWhatArrivedThenErrorAndDisconnected) {
  Harness h;
  const auto events =
      h.run({connect(" /dev/ttyFAKE0")},
            {{"V: 1"},
             {IoError{5, "read", "Input/output error"}, 15ms, {uart_cmd::Disconnect{}, connect()}},
             {"V: 2\r\n"}});
  // The port is to be opened again, until the user's Disconnect.
  EXPECT_EQ(names(events),
            (std::vector<std::string>{"uart_ports", "uart_connected", "uart_rx", "uart_error",
                                      "uart_disconnected", "uart_reconnecting", "uart_disconnected",
                                      "uart_connected", "uart_rx"}));
  EXPECT_EQ(errors(events), std::vector<std::string>{
                                "UART read error on  /dev/ttyFAKE0: Input/output error (Error 5)"});
  EXPECT_EQ(raws(events), (std::vector<std::string>{"V: 1", "V: 2"}));
}

// A page that is behind for a given number of looks, then one that keeps up.
std::function<std::size_t()> behind_for(int looks) {
  // The lambda is mutable because it counts down its own copy of looks. behind_for(2) would return
  // 100,000 twice and 0 from then on.
  return [looks]() mutable -> std::size_t { return looks-- > 0 ? 100'000 : 0; };
}

TEST(UartWorker, HoldsBackReadingWhileThePageIsBehindYetServesCommands) {
  Harness h;
  // Reports a large backlog for the first 100 looks, so reading is held back while the Send is
  // already waiting in the queue. After that the backlog is 0 and the line is read.
  auto sink = std::make_shared<testing::EventRecorder>(
      testing::RecorderOptions{.backlog = behind_for(100)});
  auto [sender, receiver] = make_queue<UartCommand>();
  sender.send(connect());
  sender.send(uart_cmd::Send{"HELP", "crlf", false});
  h.board.reads = {{"V: 1\r\n"}};
  h.board.sender = std::move(sender);
  run_uart_worker(std::move(receiver), EventProxy(sink), h.layer, h.port_list, h.clock);
  // Unheld, the line would be read right after the Connect, before the Send.
  EXPECT_EQ(names(sink->events()),
            (std::vector<std::string>{"uart_ports", "uart_connected", "uart_tx", "uart_rx"}));
  EXPECT_EQ(h.board.writes, std::vector<std::string>{"HELP\r\n"});
}

TEST(UartWorker, TakesOneQueuedCommandPerRead) {
  Harness h;
  const auto events =
      h.run({connect(), uart_cmd::Send{"a", "none", false}, uart_cmd::Send{"b", "none", false}},
            {{"1\n"}, {"2\n"}, {"3\n"}});
  // Commands and reads take turns, so neither a full queue nor a steady stream of bytes can keep
  // the other waiting.
  EXPECT_EQ(names(events), (std::vector<std::string>{"uart_ports", "uart_connected", "uart_rx",
                                                     "uart_tx", "uart_rx", "uart_tx", "uart_rx"}));
}

TEST(UartWorker, ShutdownClosesThePortAndDropsTheBuffer) {
  Harness h;
  const auto events =
      h.run({connect(), uart_cmd::Shutdown{}, uart_cmd::ListPorts{}}, {{"V: 1"}, {"V: 2\r\n"}});
  // The "V: 1" read before the Shutdown is dropped, unlike after a Disconnect, and no
  // uart_disconnected is posted. The ListPorts queued behind it is not answered and the second
  // read is not made, yet the port is closed.
  EXPECT_EQ(names(events), (std::vector<std::string>{"uart_ports", "uart_connected"}));
  EXPECT_EQ(h.board.closes, 1);
}

TEST(UartWorker, ShutdownReportsDoneOnceThePortIsClosed) {
  Harness h;
  auto done = std::make_shared<Completion>(1);
  // Starts empty, so the test also fails if the port is not closed at all: an empty optional does
  // not equal false.
  std::optional<bool> done_when_closed;
  // Looks at the completion from inside the close. It must still be open there, because whoever
  // waits on it may take the port to be released once it is done.
  h.board.on_close = [&] { done_when_closed = done->is_done(); };
  h.run({connect(), uart_cmd::Shutdown{done}}, {{"V: 1"}});
  EXPECT_EQ(done_when_closed, false);
  EXPECT_TRUE(done->is_done());
  EXPECT_EQ(h.board.closes, 1);

  Harness closed;
  auto idle_done = std::make_shared<Completion>(1);
  closed.run({uart_cmd::Shutdown{idle_done}});
  // A Shutdown with no port open must complete as well, or a caller waiting on it would hang.
  EXPECT_TRUE(idle_done->is_done());
}

// The commands arrive 5 ms into a read of a silent line that would last 537 ms.
TEST(UartWorker, CommandsQueuedDuringASilentReadAreTakenWithoutWaitingItOut) {
  const UartCommand send = uart_cmd::Send{"HELP", "crlf", false};
  struct Case {
    const char* what;
    std::vector<UartCommand> commands;
    std::vector<std::string> answers;  // after uart_connected, all 5 ms after it
  } cases[] = {
      {"a send", {send}, {"uart_tx"}},
      {"a port list", {uart_cmd::ListPorts{}}, {"uart_ports"}},
      {"three at once, one taken per read",
       {send, uart_cmd::ListPorts{}, send},
       {"uart_tx", "uart_ports", "uart_tx"}},
      {"a shutdown", {uart_cmd::Shutdown{}}, {}},
  };
  for (const auto& c : cases) {
    Harness h;
    // Replaced before run() so that every event is stamped with this harness's fake clock, which
    // makes the 5 ms below exact.
    h.log = std::make_shared<testing::EventRecorder>(testing::RecorderOptions{.clock = &h.clock});
    h.run({connect()},
          {{.result = "", .takes = 537ms, .queue_at = 5ms, .queue_during = c.commands}});
    const auto posted = h.log->posted();
    // The 2 stands for uart_ports and uart_connected, which come before the answers.
    ASSERT_EQ(posted.size(), 2 + c.answers.size()) << c.what;
    ASSERT_EQ(event_name(posted[1].event), "uart_connected") << c.what;
    const auto opened_at = posted[1].at;
    for (std::size_t i = 0; i < c.answers.size(); ++i) {
      EXPECT_EQ(event_name(posted[2 + i].event), c.answers[i]) << c.what;
      // All answers share the same 5 ms, the second and third included: while commands are
      // waiting, the reads between them must not use up any time.
      EXPECT_EQ(posted[2 + i].at - opened_at, 5ms) << c.what << " " << i;
    }
    if (c.answers.empty()) {
      // A Shutdown posts no event to take the time from, so the clock at the worker's return is
      // checked: 5 ms after opening, not 537.
      EXPECT_EQ(h.clock.now() - opened_at, 5ms) << c.what;
      EXPECT_EQ(h.board.closes, 1) << c.what;
    }
  }
}

// A command can end a read early with no bytes. That empty read may close a row only if 65 ms have
// passed since the last byte; otherwise the buffered part waits for the rest, and "V: 1" and "0 V"
// become "V: 10 V". At 64 ms the row stays whole, at 65 ms "V: 1" is posted ahead of the Send and
// "0 V" follows as its own row.
TEST(UartWorker, WakeInTheMiddleOfALineDoesNotCutItsChunk) {
  const UartCommand send = uart_cmd::Send{"HELP", "crlf", false};
  // The line's first part takes 15 ms; the wake comes `queue_at` into the next read.
  const auto pause_then_rest = [&](Clock::duration queue_at) {
    return std::deque<ReadStep>{
        {"V: 1"},
        {.result = "", .takes = 537ms, .queue_at = queue_at, .queue_during = {send}},
        {"0 V\r\n"}};
  };
  struct Case {
    const char* what;
    std::deque<ReadStep> reads;
    std::vector<std::string> names;  // after uart_connected
    std::vector<std::string> raws;
  } cases[] = {
      {"woken 5 ms into the pause", pause_then_rest(5ms), {"uart_tx", "uart_rx"}, {"V: 10 V"}},
      {"woken 64 ms into the pause", pause_then_rest(64ms), {"uart_tx", "uart_rx"}, {"V: 10 V"}},
      {"woken while the rest is on its way",
       {{"V: 1"}, {.result = "0 V\r\n", .takes = 40ms, .queue_at = 5ms, .queue_during = {send}}},
       {"uart_tx", "uart_rx"},
       {"V: 10 V"}},
      // The woken read is an empty read 65 ms after the last byte.
      {"woken 65 ms into the pause",
       pause_then_rest(65ms),
       {"uart_rx", "uart_tx", "uart_rx"},
       {"V: 1", "0 V"}},
  };
  for (auto& c : cases) {
    Harness h;
    const auto events = h.run({connect()}, std::move(c.reads));
    // Skips the first two events, uart_ports and uart_connected, which are the same in every case.
    EXPECT_EQ(names(events, 2), c.names) << c.what;
    EXPECT_EQ(raws(events), c.raws) << c.what;
    EXPECT_EQ(h.board.writes, std::vector<std::string>{"HELP\r\n"}) << c.what;
  }
}

}  // namespace
}  // namespace lumerith
