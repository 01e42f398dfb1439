/*
 * Pins down the exact text that events become in recordings and captures. The first tests call the
 * free functions directly, with any time given as ready text; the two at the end drive a FileRows
 * with whole events and instants under a fixed time zone. There each event is turned into its rows
 * first and passed to follow afterwards, since what follow takes from a connect or disconnect
 * shows in the rows of later events. One FileRows runs through each of these two tables, so the
 * order of the cases matters.
 */
#include "host/file_rows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "console_row_cases.h"
#include "support/time_zone.h"

namespace lumerith {
namespace {

using namespace std::string_literals;

// Times read the same everywhere: the zone is UTC for these tests.
class FileRowsTest : public ::testing::Test {
 private:
  // Built before the test body and destroyed after it, so the zone holds for the whole test; the
  // +00:00 texts below rely on it.
  testing::ScopedTimeZone zone_{"UTC0"};
};

EventInstant at_ms(std::int64_t millis) { return EventInstant{std::chrono::milliseconds(millis)}; }

// 2026-12-31T09:11:12.131Z and 2026-12-31T09:11:13.000Z
const EventInstant kAt = at_ms(1798708272131);
// 869 ms after kAt, so the time in a row shows which of the two instants was used.
const EventInstant kNow = at_ms(1798708273000);
const std::string kAtText = "2026-12-31T09:11:12.131+00:00";
const std::string kNowText = "2026-12-31T09:11:13.000+00:00";

// The text stays "3.30" whatever v is: volts(5) giving 5.0 in a row shows that the number is
// written, not this text.
Measurement volts(double v) { return {"voltage", v, "3.30", "V", false, v / 10}; }
// Without a value the value column stays empty; "OPEN" reaches a row only through the raw line.
Measurement open_ohms() { return {"resistance", std::nullopt, "OPEN", "Ohm", true, 1.0}; }

// A lone quote becomes four: two for the doubled quote and one on each side. Tabs, markup and
// single quotes cause no quoting.
TEST(CsvField, QuotedOnlyForCommaQuoteCrOrLfWithQuotesDoubled) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"V: 3.30 V", "V: 3.30 V"},
      {"", ""},
      {"<b>x</b> & 'y'\ttab", "<b>x</b> & 'y'\ttab"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\""},
      {"cr\rinside", "\"cr\rinside\""},
      {"lf\ninside", "\"lf\ninside\""},
  };
  for (const auto& c : cases) {
    std::string out;
    append_csv_field(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

// Whole numbers gain ".0", also ahead of an exponent: 1e20 becomes 1.0e+20. 0.1 + 0.2 needs all 17
// digits to read back as the same double.
TEST(ValueText, ShortestRoundTripAlwaysWithADot) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {3.3, "3.3"},
      {3093.88, "3093.88"},
      {5.0, "5.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-12.5, "-12.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e20, "1.0e+20"},
      {1.5e-7, "1.5e-07"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(value_text(c.value), c.text);
    // Zero and minus zero compare equal here, so only the text check above tells them apart.
    EXPECT_EQ(std::stod(value_text(c.value)), c.value) << c.text;
  }
}

// Infinity leaves the value column empty, as a missing value does, while the raw line still shows
// it. In the last case the byte FF becomes the replacement character EF BF BD and the NUL is kept;
// the s suffix keeps the literals from ending at that NUL.
TEST(ReadingRow, OneCsvLineForEachKindOfReading) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    std::string link;
    Measurement reading;
    std::string raw;
    std::string row;
  } cases[] = {
      {"a voltage", "ble", volts(3.3), "V: 3.30 V",
       kAtText + ",ble,voltage,3.3,V,false,V: 3.30 V\r\n"},
      {"an open reading", "simulator", open_ohms(), "R: OPEN",
       kAtText + ",simulator,resistance,,Ohm,true,R: OPEN\r\n"},
      {"a value that is no number",
       "uart",
       {"current", inf, "inf", "mA", false, 1.0},
       "I: inf mA",
       kAtText + ",uart,current,,mA,false,I: inf mA\r\n"},
      {"a whole value", "uart", volts(5), "V: 5 V",
       kAtText + ",uart,voltage,5.0,V,false,V: 5 V\r\n"},
      {"a raw line with commas and quotes", "uart", volts(1.25), "V: 1.25 V, I: \"2\" mA",
       kAtText + ",uart,voltage,1.25,V,false,\"V: 1.25 V, I: \"\"2\"\" mA\"\r\n"},
      {"a raw line with CR inside", "uart", volts(1), "V: 1 V\rjunk",
       kAtText + ",uart,voltage,1.0,V,false,\"V: 1 V\rjunk\"\r\n"},
      {"invalid UTF-8 and NUL in the raw line", "uart", volts(2), "V: 2 V \xFF\x00x"s,
       kAtText + ",uart,voltage,2.0,V,false,V: 2 V \xEF\xBF\xBD\x00x\r\n"s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reading_row(kAtText, c.link, c.reading, c.raw), c.row) << c.what;
  }
}

// Control characters other than tab are written as \xNN, so a CR or LF in the text can't split a
// row. The C1 character C2 85 is shown by its code, \x85. Of the invalid bytes, FF and C3 give one
// replacement character each, while the cut-off sequence E2 82 gives one for both. Empty hex
// leaves out the brackets.
TEST(CaptureLine, EveryRowIsOneLineOfValidUtf8) {
  struct Case {
    std::string text, hex, line;
  } cases[] = {
      {"V: 3.30 V", "56 3A 20 33 2E 33 30 20 56 0D 0A",
       "T UART RX V: 3.30 V [56 3A 20 33 2E 33 30 20 56 0D 0A]\n"},
      {"<script>alert(\"x\")</script> & 'q'", "",
       "T UART RX <script>alert(\"x\")</script> & 'q'\n"},
      {"cr\rlf\ncrlf\r\n", "", "T UART RX cr\\x0Dlf\\x0Acrlf\\x0D\\x0A\n"},
      {"nul\0here"s, "", "T UART RX nul\\x00here\n"},
      {"tab\tstays \x1B[31m", "", "T UART RX tab\tstays \\x1B[31m\n"},
      {"del\x7F c1\xC2\x85 end", "", "T UART RX del\\x7F c1\\x85 end\n"},
      {"bad \xFF\xC3 bytes \xE2\x82", "",
       "T UART RX bad \xEF\xBF\xBD\xEF\xBF\xBD bytes \xEF\xBF\xBD\n"},
      {"caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80", "",
       "T UART RX caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(capture_line("T", "UART", "RX", c.text, c.hex), c.line);
}

TEST_F(FileRowsTest, ConsoleRowsMirrorThePagesTextsWithTheLinkOfEachConsole) {
  const auto cases = testing::console_row_cases();
  FileRows rows;
  for (const auto& c : cases) {
    const std::string line = rows.capture(c.event, kNow);
    // Runs before the check for an empty line, so that events without a row of their own still
    // count for the cases after them.
    rows.follow(c.event);
    if (c.line.empty()) {
      EXPECT_EQ(line, "") << event_name(c.event);
      continue;
    }
    // Rows with a timestamp carry its instant; the others the moment they are taken.
    const bool stamped =
        std::holds_alternative<BleTx>(c.event) || std::holds_alternative<BleFrame>(c.event) ||
        std::holds_alternative<UartTx>(c.event) || std::holds_alternative<UartRx>(c.event);
    EXPECT_EQ(line, (stamped ? kAtText : kNowText) + " " + c.line + "\n");
  }
}

// A BLE frame is "ble" before any connect, "simulator" once the simulated device has connected,
// and "ble" again after the disconnect. UART lines are "uart" throughout.
TEST_F(FileRowsTest, EveryReadingThePageGetsIsOneRowOfItsLink) {
  const BleDeviceInfo sim{"S", "A", 1, std::nullopt, true};
  struct Case {
    AppEvent event;
    std::vector<std::string> rows;
  } cases[] = {
      {BleFrame{"V: 3.30 V", "t", {volts(3.3)}, kAt},
       {kAtText + ",ble,voltage,3.3,V,false,V: 3.30 V\r\n"}},
      {BleConnected{sim}, {}},
      {BleFrame{"R: OPEN", "t", {open_ohms()}, kAt},
       {kAtText + ",simulator,resistance,,Ohm,true,R: OPEN\r\n"}},
      {BleDisconnected{}, {}},
      // Two readings on one line: two rows with the same time and raw line.
      {UartRx{"V: 1.5 V, R: OPEN", "", 0, "t", {volts(1.5), open_ohms()}, kAt},
       {kAtText + ",uart,voltage,1.5,V,false,\"V: 1.5 V, R: OPEN\"\r\n",
        kAtText + ",uart,resistance,,Ohm,true,\"V: 1.5 V, R: OPEN\"\r\n"}},
      // Parsing off: the line carries no reading, so no row.
      {UartRx{"V: 1.5 V", "", 0, "t", {}, kAt}, {}},
      {BleFrame{"noise", "t", {}, kAt}, {}},
      // An event nobody stamped with its instant is taken as it comes.
      {BleFrame{"V: 3.30 V", "t", {volts(3.3)}},
       {kNowText + ",ble,voltage,3.3,V,false,V: 3.30 V\r\n"}},
  };
  FileRows rows;
  for (const auto& c : cases) {
    std::vector<std::string> got;
    rows.add_readings(c.event, kNow, got);
    rows.follow(c.event);
    EXPECT_EQ(got, c.rows) << event_name(c.event);
  }
}

}  // namespace
}  // namespace lumerith
