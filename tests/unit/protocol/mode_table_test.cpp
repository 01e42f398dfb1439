/*
 * Checks the two lookups of the mode table: from a mode's name to the bytes of its command, and
 * from a segment's prefix to its entry.
 */
#include "protocol/mode_table.h"

#include <gtest/gtest.h>

#include <string_view>

namespace lumerith {
namespace {

// Matching is exact, so a capital letter or a trailing space already falls back to resistance.
TEST(ModeCommand, ExactNamesSelectTheirCommandAndEverythingElseResistance) {
  const struct {
    std::string_view name;
    std::string_view bytes;
  } cases[] = {
      {"voltage", "\x3C\x56\x0A\x0D"},
      {"current", "\x3C\x49\x0A\x0D"},
      {"capacitance", "\x3C\x43\x0A\x0D"},
      {"resistance", "\x3C\x52\x0A\x0D"},
      {"Voltage", "<R\n\r"},
      {"ohms", "<R\n\r"},
      {"", "<R\n\r"},
      {"voltage ", "<R\n\r"},
  };
  for (const auto& c : cases) EXPECT_EQ(mode_command(c.name), c.bytes) << c.name;
}

// Whatever follows the colon is ignored, as "C:x" shows; no match gives a null pointer.
TEST(ModeByPrefix, OnlyTheFourUpperCasePrefixesWithAColonMatch) {
  EXPECT_EQ(mode_by_prefix("V: 1")->mode, "voltage");
  EXPECT_EQ(mode_by_prefix("I:")->unit, "mA");
  EXPECT_EQ(mode_by_prefix("C:x")->full_scale, 100.0);
  EXPECT_EQ(mode_by_prefix("R:")->full_scale, 5000.0);
  for (std::string_view s : {"", "V", "v:", "V :", "X:", ":V"}) {
    EXPECT_EQ(mode_by_prefix(s), nullptr) << s;
  }
}

}  // namespace
}  // namespace lumerith
