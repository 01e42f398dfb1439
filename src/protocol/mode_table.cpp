/*
 * Looks up kModeTable rows by reply prefix and commands by mode name.
 */
#include "protocol/mode_table.h"

namespace lumerith {

// mode_by_prefix picks rows by fixed index, so a reordered table must fail the build.
static_assert(kModeTable[0].prefix == "V:" && kModeTable[1].prefix == "I:" &&
              kModeTable[2].prefix == "C:" && kModeTable[3].prefix == "R:");

const ModeInfo* mode_by_prefix(std::string_view segment) {
  // Size first, so segment[1] is never read past the end.
  if (segment.size() < 2 || segment[1] != ':') return nullptr;
  switch (segment[0]) {
    case 'V':
      return &kModeTable[0];
    case 'I':
      return &kModeTable[1];
    case 'C':
      return &kModeTable[2];
    case 'R':
      return &kModeTable[3];
    default:
      return nullptr;
  }
}

std::string_view mode_command(std::string_view mode_name) {
  for (const ModeInfo& row : kModeTable) {
    if (row.mode == mode_name) return row.command;
  }
  return kResistanceCommand;
}

}  // namespace lumerith
