/*
 * Checks how serial settings become the Win32 structures that set up a port: port_settings_from
 * turns the configuration's texts into settings, comm_state_for writes them over a DCB the driver
 * reported, and comm_timeouts_for gives the timeouts. No port is opened, since these functions
 * only compute values.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "uart/port_settings.h"
#include "uart/win32/win32_serial_port.h"

namespace lumerith {
namespace {

UartConfig config_with(const char* parity, const char* stop_bits, const char* flow, bool dtr,
                       bool rts) {
  UartConfig c;
  c.port_name = "COM3";
  c.baud_rate = 250000;
  // Out of range on purpose. Each case expects a ByteSize of 8, which shows that the value is
  // limited to the top of the range.
  c.data_bits = 9;
  c.parity = parity;
  c.stop_bits = stop_bits;
  c.flow_control = flow;
  c.dtr = dtr;
  c.rts = rts;
  return c;
}

// The state the driver reported, with every flag set: none of it may survive.
DCB reported() {
  DCB dcb;
  // With each bit set, a flag that comm_state_for forgets to write reads back as non-zero and
  // fails a check below.
  std::memset(&dcb, 0xFF, sizeof dcb);
  // Put back after the fill, because the length would otherwise be 0xFFFFFFFF. The checks expect
  // it to stay at 28, the size of a DCB.
  dcb.DCBlength = sizeof dcb;
  return dcb;
}

TEST(Win32CommState, FramingFlowControlAndLinesFromTheSettings) {
  struct Case {
    UartConfig config;
    BYTE parity, stop_bits;
    DWORD f_parity, cts_flow, out_x, in_x, dtr_control, rts_control;
  } cases[] = {
      {config_with("none", "1", "none", true, true), NOPARITY, ONESTOPBIT, 0, 0, 0, 0,
       DTR_CONTROL_ENABLE, RTS_CONTROL_ENABLE},
      {config_with("EVEN", "1.50", "rts_cts", false, false), EVENPARITY, ONESTOPBIT, 1, 1, 0, 0,
       DTR_CONTROL_DISABLE, RTS_CONTROL_HANDSHAKE},
      {config_with("odd", "1.5", "Hardware", true, false), ODDPARITY, ONE5STOPBITS, 1, 1, 0, 0,
       DTR_CONTROL_ENABLE, RTS_CONTROL_HANDSHAKE},
      {config_with("Mark", "2", "xon_xoff", true, false), MARKPARITY, TWOSTOPBITS, 1, 0, 1, 1,
       DTR_CONTROL_ENABLE, RTS_CONTROL_DISABLE},
      {config_with("space", "2", "SOFTWARE", false, true), SPACEPARITY, TWOSTOPBITS, 1, 0, 1, 1,
       DTR_CONTROL_DISABLE, RTS_CONTROL_ENABLE},
      {config_with("", "", "", true, true), NOPARITY, ONESTOPBIT, 0, 0, 0, 0, DTR_CONTROL_ENABLE,
       RTS_CONTROL_ENABLE},
  };
  // Parity and flow control are matched without regard to case, and "Hardware" and "SOFTWARE" act
  // like rts_cts and xon_xoff. The stop bits compare exactly: "1.5" gives ONE5STOPBITS, but "1.50"
  // falls back to one. Under hardware flow control RTS is set to handshake although rts is false.
  for (const auto& c : cases) {
    const std::string what =
        c.config.parity + " " + c.config.stop_bits + " " + c.config.flow_control;
    const DCB dcb = comm_state_for(port_settings_from(c.config), reported());
    EXPECT_EQ(dcb.DCBlength, 28u) << what;
    EXPECT_EQ(dcb.BaudRate, 250000u) << what;
    EXPECT_EQ(dcb.ByteSize, 8) << what;
    EXPECT_EQ(dcb.Parity, c.parity) << what;
    EXPECT_EQ(dcb.StopBits, c.stop_bits) << what;
    EXPECT_EQ(dcb.fBinary, 1u) << what;
    EXPECT_EQ(dcb.fParity, c.f_parity) << what;
    EXPECT_EQ(dcb.fOutxCtsFlow, c.cts_flow) << what;
    EXPECT_EQ(dcb.fOutX, c.out_x) << what;
    EXPECT_EQ(dcb.fInX, c.in_x) << what;
    EXPECT_EQ(dcb.fDtrControl, c.dtr_control) << what;
    EXPECT_EQ(dcb.fRtsControl, c.rts_control) << what;
    // Every other flag is cleared.
    EXPECT_EQ(dcb.fOutxDsrFlow | dcb.fDsrSensitivity | dcb.fTXContinueOnXoff | dcb.fErrorChar |
                  dcb.fNull | dcb.fAbortOnError | dcb.fDummy2,
              0u)
        << what;
    EXPECT_EQ(dcb.XonLim, 2048);
    EXPECT_EQ(dcb.XoffLim, 512);
    // The XON and XOFF characters, 0x11 and 0x13, are filled in for every case, also where
    // software flow control is off.
    EXPECT_EQ(dcb.XonChar, 0x11);
    EXPECT_EQ(dcb.XoffChar, 0x13);
  }
  UartConfig four_bits = config_with("none", "1", "none", true, true);
  four_bits.data_bits = 4;
  // The lower end of the range: 4 data bits are raised to 5.
  EXPECT_EQ(comm_state_for(port_settings_from(four_bits), reported()).ByteSize, 5);
}

TEST(Win32CommState, TimeoutsGiveUpAfter537MsOnASilentLine) {
  const COMMTIMEOUTS t = comm_timeouts_for(PortSettings{});
  EXPECT_EQ(t.ReadIntervalTimeout, 15u);
  EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 1u);
  EXPECT_EQ(t.ReadTotalTimeoutConstant, 25u);
  // Win32 adds the constant to the multiplier times the bytes requested, so a read of 512 bytes on
  // a silent line lasts 25 + 512 = 537 ms. Changing the read size or either value moves this
  // limit.
  EXPECT_EQ(t.ReadTotalTimeoutConstant + 512 * t.ReadTotalTimeoutMultiplier, 537u);
  // By the same sum a write of 6 bytes may take 6 * 10 + 250 = 310 ms before it gives up.
  EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 10u);
  EXPECT_EQ(t.WriteTotalTimeoutConstant, 250u);
}

}  // namespace
}  // namespace lumerith
