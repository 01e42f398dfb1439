#include "host/app_icons.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace lumerith {
namespace {

struct Rgba {
  double r, g, b, a;
};

// Paints `top` over `base` (straight alpha).
Rgba over(Rgba base, Rgba top) {
  const double a = top.a + base.a * (1 - top.a);
  if (a <= 0) return {0, 0, 0, 0};
  const auto mix = [&](double t, double b) { return (t * top.a + b * base.a * (1 - top.a)) / a; };
  return {mix(top.r, base.r), mix(top.g, base.g), mix(top.b, base.b), a};
}

double distance_to_segment(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  const double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  const double ex = px - (ax + t * dx), ey = py - (ay + t * dy);
  return std::sqrt(ex * ex + ey * ey);
}

// The dial's centre, and the needle's tip towards about 70 % of full scale.
constexpr double kDialX = 0.5, kDialY = 0.66;
struct Point {
  double x, y;
};
const Point kNeedleTip = [] {
  const double needle = std::numbers::pi * (1 - 0.7);
  return Point{kDialX + 0.34 * std::cos(needle), kDialY - 0.34 * std::sin(needle)};
}();

// The colour of one sample point in unit coordinates (0..1, y down): a dark
// rounded tile with a meter dial, its coloured zones and the needle.
Rgba sample(double x, double y) {
  Rgba c{0, 0, 0, 0};
  // Rounded tile.
  const double r = 0.2;
  const double qx = std::max(std::abs(x - 0.5) - (0.5 - r - 0.02), 0.0);
  const double qy = std::max(std::abs(y - 0.5) - (0.5 - r - 0.02), 0.0);
  if (qx * qx + qy * qy <= r * r) {
    const double shade = 0.16 - 0.05 * y;
    c = {shade, shade, shade + 0.01, 1};
  } else {
    return c;
  }
  const double cx = kDialX, cy = kDialY;
  const double dist = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy));
  // Only the ring needs the angle: the icons are drawn at start-up, and
  // these functions are most of the time it takes.
  if (dist >= 0.30 && dist <= 0.38 && y <= cy) {
    const double angle = std::atan2(cy - y, x - cx);  // 0 right, pi left, y up
    const double f = 1 - angle / std::numbers::pi;    // 0 at the left end
    Rgba zone = f < 0.6   ? Rgba{0.42, 0.80, 0.37, 1}
                : f < 0.8 ? Rgba{0.97, 0.73, 0.24, 1}
                          : Rgba{1.0, 0.60, 0.64, 1};
    c = over(c, zone);
  }
  if (distance_to_segment(x, y, cx, cy, kNeedleTip.x, kNeedleTip.y) <= 0.025) {
    c = over(c, {0.38, 0.80, 1.0, 1});
  }
  if (dist <= 0.06) c = over(c, {0.92, 0.92, 0.92, 1});
  return c;
}

}  // namespace

std::vector<std::uint8_t> draw_app_icon(int size) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size) * size * 4);
  constexpr int kSub = 4;  // 4 × 4 samples per pixel smooth the edges
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      double r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < kSub; ++sy) {
        for (int sx = 0; sx < kSub; ++sx) {
          const Rgba s = sample((px + (sx + 0.5) / kSub) / size, (py + (sy + 0.5) / kSub) / size);
          r += s.r * s.a;
          g += s.g * s.a;
          b += s.b * s.a;
          a += s.a;
        }
      }
      std::uint8_t* p = &pixels[(static_cast<std::size_t>(py) * size + px) * 4];
      const auto byte = [](double v) {
        return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
      };
      p[0] = a > 0 ? byte(r / a) : 0;
      p[1] = a > 0 ? byte(g / a) : 0;
      p[2] = a > 0 ? byte(b / a) : 0;
      p[3] = byte(a / (kSub * kSub));
    }
  }
  return pixels;
}

}  // namespace lumerith
