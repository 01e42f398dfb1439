#pragma once

#include <array>
#include <string_view>

namespace lumerith {

// One measuring mode of the board.
struct ModeInfo {
  std::string_view prefix;   // two bytes that open a reply segment, "V:"
  std::string_view mode;     // the record's mode name
  std::string_view unit;     // the record's unit, whatever unit the board wrote
  double full_scale;         // divisor of `normalized`
  std::string_view command;  // the four bytes that select the mode
  int unit_exponent;         // the power of ten of `unit` in its base unit: mA is -3
};

// The board wants line feed before carriage return after a mode letter.
inline constexpr std::string_view kVoltageCommand = "<V\n\r";
inline constexpr std::string_view kCurrentCommand = "<I\n\r";
inline constexpr std::string_view kCapacitanceCommand = "<C\n\r";
inline constexpr std::string_view kResistanceCommand = "<R\n\r";

inline constexpr std::array<ModeInfo, 4> kModeTable{{
    {"V:", "voltage", "V", 10.0, kVoltageCommand, 0},
    {"I:", "current", "mA", 10.0, kCurrentCommand, -3},
    {"C:", "capacitance", "nF", 100.0, kCapacitanceCommand, -9},
    {"R:", "resistance", "Ohm", 5000.0, kResistanceCommand, 0},
}};

// The row whose prefix is exactly the first two bytes of `segment`, or null.
const ModeInfo* mode_by_prefix(std::string_view segment);

// The command for a mode name, compared exactly; any unknown name selects
// resistance, the board's own default.
std::string_view mode_command(std::string_view mode_name);

}  // namespace lumerith
