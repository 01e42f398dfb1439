#include "host/window_geometry.h"

#include <gtest/gtest.h>

namespace lumerith {
namespace {

TEST(InitialWindowGeometry, SizedAndCentredOnThePrimaryMonitor) {
  struct Case {
    std::uint32_t w, h;
    std::int32_t left, top;
    double scale;
    WindowGeometry expected;
  } cases[] = {
      {1920, 1080, 0, 0, 1.0, {1574, 907, 173, 86}},
      {1366, 768, 0, 0, 1.0, {1120, 660, 123, 54}},     // height raised to its lower bound
      {3840, 2160, 0, 0, 1.5, {2520, 1620, 660, 270}},  // both lowered to the upper bounds
      {1920, 1080, 1920, -200, 1.0, {1574, 907, 2093, -114}},
      {0, 0, 0, 0, 1.0, {0, 0, 0, 0}},            // unreadable monitor
      {800, 600, 0, 0, 2.0, {760, 552, 20, 24}},  // lower bounds capped at 95 % / 92 %
  };
  for (const auto& c : cases) {
    EXPECT_EQ(initial_window_geometry(c.w, c.h, c.left, c.top, c.scale), c.expected)
        << c.w << "x" << c.h << " @" << c.scale;
  }
}

}  // namespace
}  // namespace lumerith
