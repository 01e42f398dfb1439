/*
 * Checks how port_settings_from turns the texts and flags of a UartConfig into the settings a port
 * is opened with. Each test starts from one base config and compares the result. Odd values must
 * fall back to a usable setting, as the function returns plain settings and no error. The timing
 * test fixes the total waits for reads and writes.
 */
#include "uart/port_settings.h"

#include <gtest/gtest.h>

namespace lumerith {
namespace {

// The base config leaves dtr and rts at their defaults; the test that looks at them sets both.
UartConfig config_with(std::uint8_t data_bits, std::string parity, std::string stop_bits) {
  UartConfig c;
  c.port_name = "/dev/ttyUSB0";
  c.baud_rate = 921600;
  c.data_bits = data_bits;
  c.parity = std::move(parity);
  c.stop_bits = std::move(stop_bits);
  c.flow_control = "none";
  return c;
}

// Data bits are held to 5 through 8, so 255 becomes 8 and 0 becomes 5. Parity ignores case, but
// stop bits must match a known text exactly: "1.50" gives one stop bit, not one and a half.
TEST(PortSettings, FramingFollowsTheConfigTexts) {
  struct Case {
    std::uint8_t data_bits;
    const char* parity;
    const char* stop_bits;
    std::uint8_t want_bits;
    Parity want_parity;
    StopBits want_stop;
  } cases[] = {
      {8, "none", "1", 8, Parity::None, StopBits::One},
      {9, "odd", "2", 8, Parity::Odd, StopBits::Two},
      {255, "EVEN", "1.5", 8, Parity::Even, StopBits::OnePointFive},
      {4, "Mark", "1.50", 5, Parity::Mark, StopBits::One},  // stop bits compare exactly
      {0, "space", "2.0", 5, Parity::Space, StopBits::One},
      {7, "odd ", "1", 7, Parity::None, StopBits::One},  // no trimming: unknown means none
      {6, "", " 2", 6, Parity::None, StopBits::One},
  };
  for (const auto& c : cases) {
    const PortSettings s = port_settings_from(config_with(c.data_bits, c.parity, c.stop_bits));
    EXPECT_EQ(s.data_bits, c.want_bits) << int(c.data_bits);
    EXPECT_EQ(s.parity, c.want_parity) << c.parity;
    EXPECT_EQ(s.stop_bits, c.want_stop) << c.stop_bits;
    EXPECT_EQ(s.baud_rate, 921600u);
  }
}

TEST(PortSettings, FlowControlTableAndLineLevels) {
  struct Case {
    const char* flow;
    bool dtr, rts;
    bool cts_flow, xon_xoff;
    RtsControl rts_control;
    // Empty when the handshake alone owns RTS, as with "rts_cts"; otherwise it equals the rts
    // flag. "hardware" is the odd one, with both the handshake and a level.
    std::optional<bool> rts_level;
  } cases[] = {
      {"rts_cts", true, true, true, false, RtsControl::Handshake, std::nullopt},
      {"RTS_CTS", false, false, true, false, RtsControl::Handshake, std::nullopt},
      {"hardware", true, false, true, false, RtsControl::Handshake, false},  // RTS still driven
      {"Hardware", true, true, true, false, RtsControl::Handshake, true},
      {"xon_xoff", true, true, false, true, RtsControl::Enable, true},
      {"SOFTWARE", false, false, false, true, RtsControl::Disable, false},
      {"none", true, false, false, false, RtsControl::Disable, false},
      {"rts-cts", false, true, false, false, RtsControl::Enable, true},  // unknown: no flow control
  };
  for (const auto& c : cases) {
    UartConfig config = config_with(8, "none", "1");
    config.flow_control = c.flow;
    config.dtr = c.dtr;
    config.rts = c.rts;
    const PortSettings s = port_settings_from(config);
    EXPECT_EQ(s.cts_output_flow, c.cts_flow) << c.flow;
    EXPECT_EQ(s.xon_xoff, c.xon_xoff) << c.flow;
    EXPECT_EQ(s.rts_control, c.rts_control) << c.flow;
    EXPECT_EQ(s.rts_level, c.rts_level) << c.flow;
    EXPECT_EQ(s.dtr, c.dtr) << c.flow;
    EXPECT_EQ(s.xon_char, 0x11);
    EXPECT_EQ(s.xoff_char, 0x13);
  }
}

// Of the totals only the sums are fixed, so the split between per-byte and constant time may
// change as long as 512 bytes give 537 ms and 6 bytes give 310 ms.
TEST(PortSettings, ReadTimingGivesUpAfter537MsForAFullRead) {
  const ReadTiming t = port_settings_from(config_with(8, "none", "1")).read_timing;
  EXPECT_EQ(t.total_per_byte * 512 + t.total_constant, std::chrono::milliseconds(537));
  EXPECT_EQ(t.interval, std::chrono::milliseconds(15));
  const WriteTiming w = port_settings_from(config_with(8, "none", "1")).write_timing;
  EXPECT_EQ(w.per_byte * 6 + w.constant, std::chrono::milliseconds(310));
}

}  // namespace
}  // namespace lumerith
