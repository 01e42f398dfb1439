#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lumerith {

// One BLE peripheral as the page sees it.
struct BleDeviceInfo {
  std::string name;
  std::string address;  // display form, "D8:3A:DD:01:02:0F"
  std::uint64_t raw_address = 0;
  std::optional<std::int16_t> rssi;
  bool is_sim = false;

  bool operator==(const BleDeviceInfo&) const = default;
};

// Serial settings exactly as the page sent them (nothing trimmed or clamped).
struct UartConfig {
  std::string port_name;
  std::uint32_t baud_rate = 0;
  std::uint8_t data_bits = 0;
  std::string parity;
  std::string stop_bits;
  std::string flow_control;
  bool dtr = false;
  bool rts = false;
  bool parse_telemetry = true;

  bool operator==(const UartConfig&) const = default;
};

struct UartPortInfo {
  std::string port_name;
  std::string description;

  bool operator==(const UartPortInfo&) const = default;
};

// One reading parsed from a board reply.
struct Measurement {
  std::string mode;  // "voltage", "current", "capacitance", "resistance"
  std::optional<double> value;  // absent for an open reading
  std::string raw_value_str;    // two decimals, or "OPEN"
  std::string unit;
  bool is_open = false;
  double normalized = 0.0;  // |value| / full scale, capped at 1.0
};

}  // namespace lumerith
