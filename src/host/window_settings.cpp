/*
 * Turns the "window" part of the settings into a window to open, and a window's present state back
 * into that part. Reading treats each value as optional, and restoring fills the gaps, fits sizes
 * to the screens and refuses a place where the window could not be grasped. The writing and
 * reading functions must agree on the key names.
 */
#include "host/window_settings.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace lumerith {
namespace {

using nlohmann::json;

// How much of the window's top edge must lie on a screen for the user to take
// hold of it there: a title bar's height, and as much width as a few buttons.
constexpr std::int64_t kGripWidth = 120;
constexpr std::int64_t kGripHeight = 32;

// Gives nothing for a missing key, a number with a fraction part such as 800.0, or a value outside
// Int, so a negative width counts as not saved.
template <class Int>
std::optional<Int> whole(const json& window, const char* name) {
  const auto v = window.find(name);
  if (v == window.end() || !v->is_number_integer()) return std::nullopt;
  const std::int64_t n = v->get<std::int64_t>();
  if (n < std::numeric_limits<Int>::min() || n > std::numeric_limits<Int>::max()) {
    return std::nullopt;
  }
  return static_cast<Int>(n);
}

std::optional<bool> flag(const json& window, const char* name) {
  const auto v = window.find(name);
  if (v == window.end() || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

// Sums are done in 64 bits because a saved position near the 32-bit limits would overflow. On a
// 1920 × 1080 screen at the origin, a window 800 wide passes at left -680 (120 pixels showing) but
// not at -700, and at top 1048 but not 1049. A window narrower than the grip must show its full
// width.
bool top_edge_on(const ScreenArea& screen, std::int32_t left, std::int32_t top,
                 std::uint32_t width) {
  const std::int64_t x0 = std::max<std::int64_t>(left, screen.left);
  const std::int64_t x1 =
      std::min<std::int64_t>(std::int64_t{left} + width, std::int64_t{screen.left} + screen.width);
  const bool across = x1 - x0 >= std::min<std::int64_t>(kGripWidth, width);
  const bool down = top >= screen.top &&
                    std::int64_t{top} + kGripHeight <= std::int64_t{screen.top} + screen.height;
  return across && down;
}

std::int32_t centred(std::int32_t origin, std::uint32_t screen, std::uint32_t window) {
  const std::int64_t spare = std::int64_t{screen} - window;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      std::int64_t{origin} + std::max<std::int64_t>(spare, 0) / 2,
      std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

// Settings that are not an object have no "window" either, as find then returns end(). Values are
// judged one by one, so a bad one does not discard the others.
SavedWindow saved_window(const json& settings) {
  SavedWindow saved;
  const auto window = settings.find("window");
  if (window == settings.end() || !window->is_object()) return saved;
  saved.width = whole<std::uint32_t>(*window, "width");
  saved.height = whole<std::uint32_t>(*window, "height");
  saved.left = whole<std::int32_t>(*window, "left");
  saved.top = whole<std::int32_t>(*window, "top");
  saved.maximised = flag(*window, "maximised");
  saved.fullscreen = flag(*window, "fullscreen");
  return saved;
}

RestoredWindow restore_window(const WindowGeometry& fallback, const SavedWindow& saved,
                              std::uint32_t min_width, std::uint32_t min_height,
                              std::span<const ScreenArea> screens) {
  RestoredWindow restored;
  restored.geometry = fallback;
  restored.maximised = saved.maximised.value_or(true);
  restored.fullscreen = saved.fullscreen.value_or(false);
  // The widest and the tallest may come from different screens. With no screens both stay 0, which
  // `fit` takes as no upper limit.
  std::uint32_t widest = 0;
  std::uint32_t tallest = 0;
  for (const ScreenArea& screen : screens) {
    widest = std::max(widest, screen.width);
    tallest = std::max(tallest, screen.height);
  }
  const auto fit = [](std::uint32_t size, std::uint32_t least, std::uint32_t most) {
    // The minimum is applied last and wins: a saved 3000 on a 1920 screen gives 1920, but with a
    // minimum of 920 and a widest screen of 800 the result is 920.
    return std::max(least, most > 0 ? std::min(size, most) : size);
  };
  WindowGeometry& g = restored.geometry;
  if (saved.width) g.width = fit(*saved.width, min_width, widest);
  if (saved.height) g.height = fit(*saved.height, min_height, tallest);
  // Needs both coordinates, and tests with the fitted width rather than the saved one, since that
  // is the window that will appear.
  const bool placed =
      saved.left && saved.top && std::any_of(screens.begin(), screens.end(), [&](const auto& s) {
        return top_edge_on(s, *saved.left, *saved.top, g.width);
      });
  if (placed) {
    g.left = *saved.left;
    g.top = *saved.top;
  } else if (!screens.empty()) {
    // Centred on the first screen, which callers list as the primary. With no screens at all, the
    // fallback's position stays.
    g.left = centred(screens.front().left, screens.front().width, g.width);
    g.top = centred(screens.front().top, screens.front().height, g.height);
  }
  return restored;
}

json window_setting(const WindowPlacement& now) {
  json window = {{"maximised", now.maximised}, {"fullscreen", now.fullscreen}};
  // While maximised or fullscreen, the numbers describe the filled screen rather than the window
  // to go back to, so only the two flags are given.
  if (!now.maximised && !now.fullscreen && now.width > 0 && now.height > 0) {
    window["width"] = now.width;
    window["height"] = now.height;
    window["left"] = now.left;
    window["top"] = now.top;
  }
  return {{"window", std::move(window)}};
}

}  // namespace lumerith
