/*
 * Feeds hand-made advertisements to a DeviceTable and compares the list it builds: which name and
 * signal strength win, which entries appear and in what order. The address and lower-casing
 * helpers are checked on their own. In the lookup tests a scripted NameLookup moves the FakeClock
 * forward itself, so the time budget runs out without real waiting.
 */
#include "ble/device_table.h"

#include <gtest/gtest.h>

#include <map>

#include "spine/unicode_lower.h"
#include "support/fake_clock.h"

namespace lumerith {
namespace {

// Keeps the list order, so comparing the result checks sorting as well as membership.
std::vector<std::string> names_of(const std::vector<BleDeviceInfo>& list) {
  std::vector<std::string> names;
  for (const auto& d : list) names.push_back(d.name);
  return names;
}

TEST(DeviceTable, NamingAndSignalStrengthRulesOverSuccessiveAdvertisements) {
  struct Step {
    Advertisement advertisement;
    std::string name;
    std::optional<std::int16_t> rssi;
  };
  const std::uint64_t a = 0xD83ADD01020F;
  // The steps share one table and one address, so the order of the rows matters: the name grows
  // from 2 to 11 characters and then stays, while the signal strength follows the latest
  // advertisement that carries one.
  const std::vector<Step> steps = {
      {{a, std::nullopt, ""}, "Unnamed device", std::nullopt},
      {{a, -70, "KX"}, "KX", -70},
      {{a, std::nullopt, "KX-R9 meter"}, "KX-R9 meter", -70},  // longer replaces; rssi kept
      {{a, -55, "AB"}, "KX-R9 meter", -55},                    // shorter never replaces
      {{a, -60, "KX-R9 METER"}, "KX-R9 meter", -60},           // equal length stays
      {{a, -61, ""}, "KX-R9 meter", -61},
  };
  DeviceTable table;
  for (const auto& step : steps) {
    table.on_advertisement_received(step.advertisement);
    const auto list = table.build_device_list(false);
    // One entry even after several advertisements, because the address identifies the device;
    // list[0] is read next, so a wrong size must stop the test.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, step.name);
    EXPECT_EQ(list[0].rssi, step.rssi);
    EXPECT_EQ(list[0].address, "D8:3A:DD:01:02:0F");
    EXPECT_EQ(list[0].raw_address, a);
    EXPECT_FALSE(list[0].is_sim);
  }
}

TEST(DeviceTable, AdvertisementsWithoutUsableAddressAreIgnored) {
  DeviceTable table;
  table.on_advertisement_received({std::nullopt, -40, "Tarvoni"});
  // Zero counts as no address, even with a name and a signal strength present.
  table.on_advertisement_received({0, -40, "Tarvoni"});
  EXPECT_TRUE(table.build_device_list(false).empty());
}

TEST(DeviceTable, AddressTextUsesTheLowFortyEightBits) {
  EXPECT_EQ(address_text(0xD83ADD01020F), "D8:3A:DD:01:02:0F");
  // The top 16 bits, 0xFFFF here, are dropped; the other six bytes are printed high byte first.
  EXPECT_EQ(address_text(0xFFFF000000000001), "00:00:00:00:00:01");
  // Parsing takes six colon-separated pairs of hex digits in either case; five pairs, dashes or a
  // G give no value.
  const std::map<std::string, std::optional<std::uint64_t>> cases = {
      {"D8:3A:DD:01:02:0F", 0xD83ADD01020F}, {"d8:3a:dd:01:02:0f", 0xD83ADD01020F},
      {"D8:3A:DD:01:02", std::nullopt},      {"D8-3A-DD-01-02-0F", std::nullopt},
      {"D8:3A:DD:01:02:0G", std::nullopt},   {"", std::nullopt},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(parse_address_text(text), value) << text;
}

TEST(DeviceTable, FilterMatchesTheMakerNameByExactBytes) {
  DeviceTable table;
  const std::vector<std::string> names = {"tarvoni sensor", "TARVONI", "Tarvoni", "TarvoniX",
                                          "Tarvon",         "",        "xTarvoni"};
  // Starts at 1 because address 0 is ignored, and counts up because a repeated address would merge
  // the names into one entry.
  std::uint64_t address = 1;
  for (const auto& name : names) table.on_advertisement_received({address++, -50, name});
  // The maker name must open the device name: TarvoniX passes, xTarvoni does not.
  EXPECT_EQ(names_of(table.build_device_list(true)),
            (std::vector<std::string>{"Tarvoni", "TarvoniX"}));
  EXPECT_EQ(table.build_device_list(false).size(), names.size());
}

TEST(DeviceTable, ListIsSortedByLowerCasedNameAsUtf8Bytes) {
  DeviceTable table;
  const std::vector<std::string> names = {"beta", "Alpha", "alpha2", "Émile", "eve", "Zed", "al"};
  std::uint64_t address = 1;
  for (const auto& name : names) table.on_advertisement_received({address++, -50, name});
  // The sort key is lower-cased but the listed name is not. É becomes é, whose first UTF-8 byte
  // 0xC3 is above z at 0x7A, so Émile follows Zed.
  EXPECT_EQ(names_of(table.build_device_list(false)),
            (std::vector<std::string>{"al", "Alpha", "alpha2", "beta", "eve", "Zed", "Émile"}));
}

TEST(UnicodeLower, FullLowerCasing) {
  // The last key is split into separate literals because A is a hex digit and would otherwise be
  // read as part of the \xFF escape.
  const std::map<std::string, std::string> cases = {
      {"ABC xyz 09", "abc xyz 09"},
      {"ÄÖÜ", "äöü"},
      {"İ", "i\xCC\x87"},  // one character becomes two
      {"ΟΔΟΣ", "οδος"},    // final sigma
      {"ΣΑ", "σα"},        // a word-initial sigma stays medial
      {"Ω", "ω"},
      {"\xFF"
       "A\xC3",
       "\xFF"
       "a\xC3"},  // invalid bytes copied as they are
  };
  for (const auto& [text, lower] : cases) EXPECT_EQ(unicode_lower(text), lower) << text;
}

class ScriptedNames final : public NameLookup {
 public:
  ScriptedNames(testing::FakeClock& clock, std::map<std::uint64_t, std::string> names,
                Clock::duration cost)
      : clock_(clock), names_(std::move(names)), cost_(cost) {}
  std::optional<std::string> device_name(std::uint64_t address) override {
    // Recorded before the search, so lookups that find no name count too.
    asked.push_back(address);
    clock_.advance(cost_);
    const auto it = names_.find(address);
    if (it == names_.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::uint64_t> asked;

 private:
  testing::FakeClock& clock_;
  std::map<std::uint64_t, std::string> names_;
  Clock::duration cost_;
};

TEST(ResolveUnnamedDevices, NamesOnlyEntriesStillUnnamed) {
  testing::FakeClock clock;
  DeviceTable table;
  table.on_advertisement_received({1, -50, ""});
  table.on_advertisement_received({2, -50, "Named"});
  table.on_advertisement_received({3, -50, ""});
  ScriptedNames names(clock, {{1, "Tarvoni KX-R9"}, {2, "Other"}, {3, ""}},
                      std::chrono::milliseconds(1));
  resolve_unnamed_devices(table, names, clock, std::chrono::seconds(2));
  // Entries 1 and 3 are asked for; the empty answer for 3 leaves it unnamed, and the name scripted
  // for 2 goes unused.
  EXPECT_EQ(names.asked.size(), 2u);
  EXPECT_EQ(names_of(table.build_device_list(false)),
            (std::vector<std::string>{"Named", "Tarvoni KX-R9", "Unnamed device"}));
}

TEST(ResolveUnnamedDevices, StopsStartingLookupsOnceTheBudgetIsSpent) {
  testing::FakeClock clock;
  DeviceTable table;
  for (std::uint64_t a = 1; a <= 10; ++a) table.on_advertisement_received({a, -50, ""});
  ScriptedNames names(clock, {}, std::chrono::seconds(1));
  resolve_unnamed_devices(table, names, clock, std::chrono::seconds(2));
  // Lookups start at 0 s and 1 s; at 2 s the budget is used up, so the other eight entries are not
  // asked for.
  EXPECT_EQ(names.asked.size(), 2u);
}

}  // namespace
}  // namespace lumerith
