#pragma once

#include <cstdint>

namespace lumerith {

// The restored window: inner size and outer position in physical pixels.
struct WindowGeometry {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t left = 0;
  std::int32_t top = 0;

  bool operator==(const WindowGeometry&) const = default;
};

// Sized from the primary monitor (physical pixels) and its scale factor:
// about 82 % × 84 % of the monitor, within bounds that scale, centred.
WindowGeometry initial_window_geometry(std::uint32_t monitor_width, std::uint32_t monitor_height,
                                       std::int32_t monitor_left, std::int32_t monitor_top,
                                       double scale_factor);

}  // namespace lumerith
