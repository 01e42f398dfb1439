#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "spine/records.h"

namespace lumerith {

enum class Parity { None, Odd, Even, Mark, Space };
enum class StopBits { One, OnePointFive, Two };
// How the RTS line is driven by the port while it is open.
enum class RtsControl { Disable, Enable, Handshake };

// Read pacing: a read asking for N bytes gives up after per_byte * N + constant
// in total, and returns once `interval` passes without a new byte after the first.
struct ReadTiming {
  std::chrono::milliseconds interval{15};
  std::chrono::milliseconds total_per_byte{1};
  std::chrono::milliseconds total_constant{25};
  bool operator==(const ReadTiming&) const = default;
};

// A write of N bytes gets per_byte * N + constant before it stops short.
struct WriteTiming {
  std::chrono::milliseconds per_byte{10};
  std::chrono::milliseconds constant{250};
  bool operator==(const WriteTiming&) const = default;
};

// Everything a port layer applies when it opens a port, derived from the
// page's settings. The layer only translates these into its own calls.
struct PortSettings {
  std::uint32_t baud_rate = 0;
  std::uint8_t data_bits = 8;  // 5..8
  Parity parity = Parity::None;
  StopBits stop_bits = StopBits::One;
  bool cts_output_flow = false;  // hold output while CTS is low
  bool xon_xoff = false;         // both directions
  RtsControl rts_control = RtsControl::Enable;
  bool dtr = true;
  // The RTS level to drive after opening; none leaves RTS to the handshake.
  std::optional<bool> rts_level;
  std::uint8_t xon_char = 0x11;
  std::uint8_t xoff_char = 0x13;
  ReadTiming read_timing;
  WriteTiming write_timing;

  bool operator==(const PortSettings&) const = default;
};

PortSettings port_settings_from(const UartConfig& config);

// The RTS level that a line change drives, or none when `flow_control` is
// exactly "rts_cts" in lower case (the handshake owns RTS then).
std::optional<bool> rts_level_for(std::string_view flow_control, bool rts);

}  // namespace lumerith
