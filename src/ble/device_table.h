#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "spine/clock.h"
#include "spine/records.h"

namespace lumerith {

// The name a peripheral has until one is seen; compared as exact bytes.
inline constexpr std::string_view kUnnamedDevice = "Unnamed device";
// The maker's name that the list filter looks for at the start of a name.
inline constexpr std::string_view kMakerNamePrefix = "Tarvoni";

// What the watcher could read from one advertisement.
struct Advertisement {
  std::optional<std::uint64_t> address;  // absent when it could not be read
  std::optional<std::int16_t> rssi;      // absent when it could not be read
  std::string local_name;                // UTF-8; empty when none was read
};

// "D8:3A:DD:01:02:0F": the low 48 bits, most significant byte first.
std::string address_text(std::uint64_t raw_address);

// The inverse for exactly six ":"-separated pairs of hex digits (either case).
std::optional<std::uint64_t> parse_address_text(std::string_view text);

// The peripherals seen during one scan, keyed by address. Shared between the
// worker and the system callback thread; every member takes the table's lock.
class DeviceTable {
 public:
  void on_advertisement_received(const Advertisement& advertisement);

  // Filtered by the maker's name when asked, sorted by lower-cased name.
  std::vector<BleDeviceInfo> build_device_list(bool filter_tarvoni) const;

  std::vector<std::uint64_t> unnamed_addresses() const;

  // Gives a still unnamed entry the name that a lookup found.
  void name_if_unnamed(std::uint64_t address, const std::string& name);

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::uint64_t, BleDeviceInfo> entries_;
};

// Asks the system for the name of one peripheral after the scan.
class NameLookup {
 public:
  virtual ~NameLookup() = default;
  // The name, or none when the lookup failed or took longer than its bound.
  virtual std::optional<std::string> device_name(std::uint64_t address) = 0;
};

// Looks up every entry still unnamed, one after another; no lookup starts
// once `budget` has passed, so a silent stack cannot hold the scan.
void resolve_unnamed_devices(DeviceTable& table, NameLookup& names, Clock& clock,
                             Clock::duration budget);

}  // namespace lumerith
