#pragma once

#include <cstdint>
#include <vector>

namespace lumerith {

// The program's icon, drawn at `size` × `size`: RGBA, 4 bytes per pixel, rows
// top to bottom. 64 for the window, 256 for the taskbar.
std::vector<std::uint8_t> draw_app_icon(int size);

}  // namespace lumerith
