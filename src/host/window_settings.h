#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>

#include "host/window_geometry.h"

namespace lumerith {

// A monitor's area on the desktop, in physical pixels.
struct ScreenArea {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The window as the settings keep it under "window", each member read on its
// own: one that is missing or of the wrong type is as if it were not there.
struct SavedWindow {
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::int32_t> left;
  std::optional<std::int32_t> top;
  std::optional<bool> maximised;
  std::optional<bool> fullscreen;
};
SavedWindow saved_window(const nlohmann::json& settings);

// The window the start makes.
struct RestoredWindow {
  WindowGeometry geometry;
  bool maximised = true;
  bool fullscreen = false;
};

// The saved size, at least `min_width` × `min_height` and at most the
// largest screen, at the saved place while the window's top edge lies on one
// of `screens`, else centred on the first (the primary); the parts not saved
// come from `fallback`. Nothing saved: `fallback`, maximised at once.
RestoredWindow restore_window(const WindowGeometry& fallback, const SavedWindow& saved,
                              std::uint32_t min_width, std::uint32_t min_height,
                              std::span<const ScreenArea> screens);

// The window as it is now, in physical pixels: its size and outer position,
// and whether it is maximised or full screen.
struct WindowPlacement {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t left = 0;
  std::int32_t top = 0;
  bool maximised = false;
  bool fullscreen = false;
};

// The members that remember it. A maximised or full-screen window leaves the
// size and place alone, so that the next start goes back to them when it
// leaves that state.
nlohmann::json window_setting(const WindowPlacement& now);

}  // namespace lumerith
