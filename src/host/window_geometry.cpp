/*
 * Computes the first window's size and place from the monitor alone, in floating point until the
 * final conversion to whole pixels. On a 1920 × 1080 monitor at scale 1 it gives 1574 × 907,
 * placed 173 from the left and 86 from the top.
 */
#include "host/window_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lumerith {
namespace {

// Converting a double outside the target's range is undefined, so both ends are caught first;
// fractions are cut off.
std::uint32_t to_u32_saturating(double v) {
  if (!(v > 0)) return 0;  // also NaN
  if (v >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(v);
}

double clamp_between(double value, double lower, double upper) {
  return std::min(std::max(value, lower), upper);
}

std::int32_t centred(std::int32_t origin, std::uint32_t monitor, std::uint32_t window) {
  // A window larger than the monitor starts at the monitor's origin; the plain unsigned difference
  // would wrap round.
  const std::uint32_t spare = monitor > window ? monitor - window : 0;
  const std::int64_t pos = static_cast<std::int64_t>(origin) + spare / 2;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      pos, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

WindowGeometry initial_window_geometry(std::uint32_t monitor_width, std::uint32_t monitor_height,
                                       std::int32_t monitor_left, std::int32_t monitor_top,
                                       double s) {
  const double w = monitor_width;
  const double h = monitor_height;
  // The lower bound gives way on small monitors: 800 pixels wide at scale 2 would ask for 1840, so
  // 95 % of the monitor, 760, is used instead.
  const double width =
      clamp_between(0.82 * w, std::min(920.0 * s, 0.95 * w), std::max(1680.0 * s, 960.0));
  const double height =
      clamp_between(0.84 * h, std::min(660.0 * s, 0.92 * h), std::max(1080.0 * s, 720.0));
  WindowGeometry g;
  g.width = to_u32_saturating(width);
  g.height = to_u32_saturating(height);
  g.left = centred(monitor_left, monitor_width, g.width);
  g.top = centred(monitor_top, monitor_height, g.height);
  return g;
}

}  // namespace lumerith
