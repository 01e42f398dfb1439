/*
 * Checks the numbering and ordering of port lists. The number at a name's end is the sort key, the
 * name breaks a tie, and a repeated name leaves one entry.
 */
#include "uart/port_list.h"

#include <gtest/gtest.h>

namespace lumerith {
namespace {

// The digits must end the name, and a value past 32 bits gives 9999 instead of wrapping.
TEST(ComPortNumber, TrailingDecimalNumberOr9999) {
  struct Case {
    const char* name;
    std::uint32_t number;
  } cases[] = {
      {"/dev/ttyUSB0", 0},
      {"/dev/ttyACM12", 12},
      {"ttyS05", 5},
      {"/dev/pts/3", 3},
      {"/dev/serial", 9999},
      {"", 9999},
      {"/dev/tty4294967295", 4294967295u},
      {"/dev/tty4294967296", 9999},
      {"/dev/tty99999999999999999999999", 9999},
      {"/dev/tty1a", 9999},
  };
  for (const auto& c : cases) EXPECT_EQ(com_port_number(c.name), c.number) << c.name;
}

TEST(OrderedPorts, SortsByNumberThenNameAndKeepsOneEntryPerName) {
  const std::vector<UartPortInfo> found = {
      {"/dev/ttyUSB10", "ten"},       {"/dev/ttyUSB2", "two"},         {"/dev/rfcomm", "no number"},
      {"/dev/ttyUSB5", "five"},       {"/dev/ttyUSB05", "five again"}, {"/dev/ttyACM2", "acm"},
      {"/dev/ttyUSB2", "two, later"},
  };
  // ttyUSB05 and ttyUSB5 both count as 5 but stay apart, since only equal names merge. Of the two
  // ttyUSB2 entries the later description wins.
  const std::vector<UartPortInfo> want = {
      {"/dev/ttyACM2", "acm"},  {"/dev/ttyUSB2", "two, later"}, {"/dev/ttyUSB05", "five again"},
      {"/dev/ttyUSB5", "five"}, {"/dev/ttyUSB10", "ten"},       {"/dev/rfcomm", "no number"},
  };
  EXPECT_EQ(ordered_ports(found), want);
  EXPECT_TRUE(ordered_ports({}).empty());
}

}  // namespace
}  // namespace lumerith
