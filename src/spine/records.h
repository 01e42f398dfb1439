#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "spine/record_fields.h"

namespace lumerith {

// Each record's record_fields lists its members as they travel in JSON, in
// that order: a member that the page sees is added there too.

// One BLE peripheral as the page sees it.
struct BleDeviceInfo {
  std::string name;
  std::string address;  // display form, "D8:3A:DD:01:02:0F"
  std::uint64_t raw_address = 0;
  std::optional<std::int16_t> rssi;
  bool is_sim = false;

  bool operator==(const BleDeviceInfo&) const = default;
};

constexpr auto record_fields(std::type_identity<BleDeviceInfo>) {
  using R = BleDeviceInfo;
  return std::tuple{
      Field{"name", &R::name},
      Field{"address", &R::address},
      Field{"raw_address", &R::raw_address},
      Field{"rssi", &R::rssi, Presence::Optional},
      Field{"is_sim", &R::is_sim},
  };
}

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

constexpr auto record_fields(std::type_identity<UartConfig>) {
  using R = UartConfig;
  return std::tuple{
      Field{"port_name", &R::port_name},
      Field{"baud_rate", &R::baud_rate},
      Field{"data_bits", &R::data_bits},
      Field{"parity", &R::parity},
      Field{"stop_bits", &R::stop_bits},
      Field{"flow_control", &R::flow_control},
      Field{"dtr", &R::dtr},
      Field{"rts", &R::rts},
      Field{"parse_telemetry", &R::parse_telemetry, Presence::Optional},
  };
}

struct UartPortInfo {
  std::string port_name;
  std::string description;

  bool operator==(const UartPortInfo&) const = default;
};

constexpr auto record_fields(std::type_identity<UartPortInfo>) {
  using R = UartPortInfo;
  return std::tuple{
      Field{"port_name", &R::port_name},
      Field{"description", &R::description},
  };
}

// One reading parsed from a board reply.
struct Measurement {
  std::string mode;             // "voltage", "current", "capacitance", "resistance"
  std::optional<double> value;  // absent for an open reading
  std::string raw_value_str;    // two decimals, or "OPEN"
  std::string unit;
  bool is_open = false;
  double normalized = 0.0;  // |value| / full scale, capped at 1.0
};

constexpr auto record_fields(std::type_identity<Measurement>) {
  using R = Measurement;
  return std::tuple{
      Field{"mode", &R::mode},
      Field{"value", &R::value},
      Field{"raw_value_str", &R::raw_value_str},
      Field{"unit", &R::unit},
      Field{"is_open", &R::is_open},
      Field{"normalized", &R::normalized},
  };
}

// One kept session as the sessions list shows it; `ended_at` is empty while
// its link is up.
struct SessionInfo {
  std::int64_t id = 0;
  std::string link;    // "ble", "simulator", "uart", or an imported file's
  std::string device;  // the board's name or the serial port
  std::string started_at;
  std::optional<std::string> ended_at;
  std::uint64_t readings = 0;
  std::vector<std::string> modes;

  bool operator==(const SessionInfo&) const = default;
};

constexpr auto record_fields(std::type_identity<SessionInfo>) {
  using R = SessionInfo;
  return std::tuple{
      Field{"id", &R::id},
      Field{"link", &R::link},
      Field{"device", &R::device},
      Field{"started_at", &R::started_at},
      Field{"ended_at", &R::ended_at},
      Field{"readings", &R::readings},
      Field{"modes", &R::modes},
  };
}

// The readings of a span: null figures when it holds none.
struct HistoryStats {
  std::uint64_t count = 0;
  std::optional<double> min;
  std::optional<double> max;
  std::optional<double> mean;
  std::optional<double> stddev;

  bool operator==(const HistoryStats&) const = default;
};

constexpr auto record_fields(std::type_identity<HistoryStats>) {
  using R = HistoryStats;
  return std::tuple{
      Field{"count", &R::count}, Field{"min", &R::min},       Field{"max", &R::max},
      Field{"mean", &R::mean},   Field{"stddev", &R::stddev},
  };
}

// A line of an imported file that did not become a reading, and why.
struct SkippedLine {
  std::uint64_t line = 0;
  std::string reason;

  bool operator==(const SkippedLine&) const = default;
};

constexpr auto record_fields(std::type_identity<SkippedLine>) {
  using R = SkippedLine;
  return std::tuple{Field{"line", &R::line}, Field{"reason", &R::reason}};
}

// One reading as a lab's broker gets it: the local time with its offset,
// Unix milliseconds, the link's count of readings this run, and the line the
// board sent. No value for an open input or a value that is not finite.
struct PublishedReading {
  std::string time;
  std::int64_t t_ms = 0;
  std::uint64_t seq = 0;
  std::string link;
  std::string mode;
  std::optional<double> value;
  std::string unit;
  bool open = false;
  std::string raw;

  bool operator==(const PublishedReading&) const = default;
};

constexpr auto record_fields(std::type_identity<PublishedReading>) {
  using R = PublishedReading;
  return std::tuple{
      Field{"time", &R::time}, Field{"t_ms", &R::t_ms}, Field{"seq", &R::seq},
      Field{"link", &R::link}, Field{"mode", &R::mode}, Field{"value", &R::value},
      Field{"unit", &R::unit}, Field{"open", &R::open}, Field{"raw", &R::raw},
  };
}

}  // namespace lumerith
