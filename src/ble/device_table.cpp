#include "ble/device_table.h"

#include <algorithm>

#include "spine/text.h"
#include "spine/unicode_lower.h"

namespace lumerith {
namespace {

bool has_maker_prefix(const std::string& name) {
  return name.size() >= kMakerNamePrefix.size() &&
         std::string_view(name).substr(0, kMakerNamePrefix.size()) == kMakerNamePrefix;
}

}  // namespace

std::string address_text(std::uint64_t raw_address) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(17);
  for (int byte = 5; byte >= 0; --byte) {
    const auto value = static_cast<unsigned>((raw_address >> (byte * 8)) & 0xFF);
    text.push_back(kDigits[value >> 4]);
    text.push_back(kDigits[value & 0x0F]);
    if (byte != 0) text.push_back(':');
  }
  return text;
}

std::optional<std::uint64_t> parse_address_text(std::string_view text) {
  if (text.size() != 17) return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 6; ++i) {
    const std::size_t at = i * 3;
    if (i != 0 && text[at - 1] != ':') return std::nullopt;
    const int high = hex_digit_value(text[at]);
    const int low = hex_digit_value(text[at + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    value = (value << 8) | static_cast<std::uint64_t>(high * 16 + low);
  }
  return value;
}

void DeviceTable::on_advertisement_received(const Advertisement& advertisement) {
  if (!advertisement.address || *advertisement.address == 0) return;
  const std::uint64_t address = *advertisement.address;
  const std::string& name = advertisement.local_name;
  std::lock_guard lock(mutex_);
  auto [it, added] = entries_.try_emplace(address);
  BleDeviceInfo& entry = it->second;
  if (added) {
    entry.name = name.empty() ? std::string(kUnnamedDevice) : name;
    entry.address = address_text(address);
    entry.raw_address = address;
    entry.rssi = advertisement.rssi;
    entry.is_sim = false;
  }
  if (!name.empty() && (entry.name == kUnnamedDevice || entry.name.size() < name.size())) {
    entry.name = name;
  }
  if (advertisement.rssi) entry.rssi = advertisement.rssi;
}

std::vector<BleDeviceInfo> DeviceTable::build_device_list(bool filter_tarvoni) const {
  struct Keyed {
    std::string key;
    BleDeviceInfo device;
  };
  std::vector<Keyed> keyed;
  std::lock_guard lock(mutex_);
  keyed.reserve(entries_.size());
  for (const auto& [address, device] : entries_) {
    if (filter_tarvoni && !has_maker_prefix(device.name)) continue;
    keyed.push_back({unicode_lower(device.name), device});
  }
  // std::string compares its bytes as unsigned char: UTF-8 byte order.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
  std::vector<BleDeviceInfo> list;
  list.reserve(keyed.size());
  for (auto& k : keyed) list.push_back(std::move(k.device));
  return list;
}

std::vector<std::uint64_t> DeviceTable::unnamed_addresses() const {
  std::vector<std::uint64_t> addresses;
  std::lock_guard lock(mutex_);
  for (const auto& [address, device] : entries_) {
    if (device.name == kUnnamedDevice) addresses.push_back(address);
  }
  return addresses;
}

void DeviceTable::name_if_unnamed(std::uint64_t address, const std::string& name) {
  if (name.empty()) return;
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(address);
  if (it != entries_.end() && it->second.name == kUnnamedDevice) it->second.name = name;
}

void resolve_unnamed_devices(DeviceTable& table, NameLookup& names, Clock& clock,
                             Clock::duration budget) {
  const auto deadline = clock.now() + budget;
  for (const std::uint64_t address : table.unnamed_addresses()) {
    if (clock.now() >= deadline) return;
    if (auto name = names.device_name(address)) table.name_if_unnamed(address, *name);
  }
}

}  // namespace lumerith
