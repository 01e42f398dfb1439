#include "protocol/mode_table.h"

namespace lumerith {

const ModeInfo* mode_by_prefix(std::string_view segment) {
  if (segment.size() < 2) return nullptr;
  const std::string_view head = segment.substr(0, 2);
  for (const ModeInfo& row : kModeTable) {
    if (row.prefix == head) return &row;
  }
  return nullptr;
}

std::string_view mode_command(std::string_view mode_name) {
  for (const ModeInfo& row : kModeTable) {
    if (row.mode == mode_name) return row.command;
  }
  return kResistanceCommand;
}

}  // namespace lumerith
