/*
 * Pins down how Windows port names become numbers and how two sources of names become one ordered
 * list. The first two tests feed single texts to the name parsers. The last merges friendly names
 * with a serial map, hands the result to a fixed source and lets enumerate_serial_ports order it
 * through that source's own numbering.
 */
#include "uart/com_port_list.h"

#include <gtest/gtest.h>

#include "uart/port_list.h"

namespace lumerith {
namespace {

// Upper-case prefixes go first, then lower-case ones, so "COMcom4" gives 4 while "comCOM4" still
// has letters left and gives 9999. A plus sign may precede the digits. 4294967295 is the largest
// value a uint32_t holds, so one more falls back to 9999.
TEST(ComNameNumber, WhatFollowsTheComPrefixesOr9999) {
  struct Case {
    const char* name;
    std::uint32_t number;
  } cases[] = {
      {"COM5", 5},
      {"COM12", 12},
      {"COM05", 5},
      {"com7", 7},
      {"COMCOM3", 3},
      {"COMcom4", 4},
      {"comCOM4", 9999},
      {"COM+8", 8},
      {"COM", 9999},
      {"COM+", 9999},
      {"CNCA0", 9999},
      {"COM 5", 9999},
      {"COM5x", 9999},
      {"COM-1", 9999},
      {"", 9999},
      {"COM4294967295", 4294967295u},
      {"COM4294967296", 9999},
  };
  for (const auto& c : cases) EXPECT_EQ(com_name_number(c.name), c.number) << c.name;
}

TEST(PortInFriendlyName, TheLastComGroupWhenItIsComAndDigits) {
  struct Case {
    const char* friendly;
    std::optional<std::string> port;
  } cases[] = {
      {"USB Serial Device (COM5)", "COM5"}, {"Bridge (COM3) (COM4)", "COM4"},
      {"Port ( COM12 )", std::nullopt},  // "(COM" must be written together
      {"Port (COM12 )", "COM12"},           {"Modem (COM)", std::nullopt},
      {"Port (COMA)", std::nullopt},        {"Port (COM 5)", std::nullopt},
      {"Port (COM5", std::nullopt},         {"Communications Port", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(port_in_friendly_name(c.friendly), c.port) << c.friendly;
}

class FixedList final : public PortListSource {
 public:
  explicit FixedList(std::vector<UartPortInfo> ports) : ports_(std::move(ports)) {}
  std::vector<UartPortInfo> present_ports() override { return ports_; }
  // The order under test depends on this override: CNCA0 counts as 9999 and so comes last.
  std::uint32_t port_number(std::string_view name) const override { return com_name_number(name); }

 private:
  std::vector<UartPortInfo> ports_;
};

TEST(MergeComPorts, FriendlyNamesWinThenTheSerialMapFillsInInNumberOrder) {
  const std::vector<std::string> devices = {
      "USB Serial Device (COM7)",
      "Old name (COM10)",
      "Bridge (COM10)",
      "Modem (COM)",
      "Port (COM05)",
  };
  const std::vector<SerialCommValue> serial_map = {
      {"\\Device\\VCP0", "COM7"},
      {"\\Device\\Serial0", "COM1"},
      {"\\Device\\Serial1", " COM2 "},
      {"\\Device\\com0com10", "CNCA0"},
      {"Serial9", "COM5"},
      {"\\Device\\Empty", "  "},
  };
  FixedList source(merge_com_ports(devices, serial_map));
  // COM7 keeps its friendly name over the map's, and the later of the two COM10 entries wins.
  // COM05 and COM5 share number 5 but are different names, so both stay, in name order.
  const std::vector<UartPortInfo> want = {
      {"COM1", "Serial0 (COM1)"},
      {"COM2", "Serial1 (COM2)"},
      {"COM05", "Port (COM05)"},
      {"COM5", "Serial9 (COM5)"},
      {"COM7", "USB Serial Device (COM7)"},
      {"COM10", "Bridge (COM10)"},
      {"CNCA0", "com0com10 (CNCA0)"},
  };
  EXPECT_EQ(enumerate_serial_ports(source), want);
  EXPECT_TRUE(merge_com_ports({}, {}).empty());
}

}  // namespace
}  // namespace lumerith
