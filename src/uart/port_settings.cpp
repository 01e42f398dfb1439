/*
 * Turns the configuration into PortSettings without rejecting anything: unknown parity, stop bits
 * or flow control fall back to none, one and no flow control. Parity and flow names match in any
 * ASCII case.
 */
#include "uart/port_settings.h"

#include <algorithm>
#include <string>

namespace lumerith {
namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  // Only A to Z change, whatever the locale; other bytes pass through.
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

Parity parity_from(std::string_view text) {
  const std::string lower = ascii_lower(text);
  if (lower == "odd") return Parity::Odd;
  if (lower == "even") return Parity::Even;
  if (lower == "mark") return Parity::Mark;
  if (lower == "space") return Parity::Space;
  return Parity::None;
}

StopBits stop_bits_from(std::string_view text) {
  if (text == "1.5") return StopBits::OnePointFive;
  if (text == "2") return StopBits::Two;
  return StopBits::One;
}

}  // namespace

std::optional<bool> rts_level_for(std::string_view flow_control, bool rts) {
  // Compared after lowering, so "RTS_CTS" gives none too.
  if (ascii_lower(flow_control) == "rts_cts") return std::nullopt;
  return rts;
}

PortSettings port_settings_from(const UartConfig& config) {
  PortSettings s;
  s.baud_rate = config.baud_rate;
  // Out-of-range values move to the nearest end: 0 becomes 5 and 9 becomes 8.
  s.data_bits = std::clamp<std::uint8_t>(config.data_bits, 5, 8);
  s.parity = parity_from(config.parity);
  s.stop_bits = stop_bits_from(config.stop_bits);
  s.dtr = config.dtr;
  const std::string flow = ascii_lower(config.flow_control);
  const RtsControl rts_by_flag = config.rts ? RtsControl::Enable : RtsControl::Disable;
  if (flow == "rts_cts" || flow == "hardware") {
    s.cts_output_flow = true;
    s.rts_control = RtsControl::Handshake;
  } else if (flow == "xon_xoff" || flow == "software") {
    // XON/XOFF travels in the data and leaves the RTS line free, so the flag still sets it.
    s.xon_xoff = true;
    s.rts_control = rts_by_flag;
  } else {
    s.rts_control = rts_by_flag;
  }
  s.rts_level = rts_level_for(config.flow_control, config.rts);
  return s;
}

}  // namespace lumerith
