#pragma once

#include <cstdint>
#include <string_view>

namespace lumerith {

// The page is the only document the view shows: the channel is injected into
// every document, so nothing may navigate the view elsewhere. New windows are
// never opened.
bool may_navigate(std::string_view uri);

struct Rgb {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
};

// The page's own base colour, shown until it paints.
inline constexpr Rgb kPageBackground{32, 32, 32};

}  // namespace lumerith
