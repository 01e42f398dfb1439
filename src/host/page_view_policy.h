#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace lumerith {

// The page is the only document the view shows: the channel is injected into
// every document, so nothing may navigate the view elsewhere. New windows are
// never opened.
bool may_navigate(std::string_view uri);

// The items of the web view's own context menu, as far as the page cares.
enum class PageMenuItem { Copy, Cut, Paste, PasteAsPlainText, Delete, SelectAll, Other };

// The web view's own menu (over text fields and the readout; the consoles
// open the page's menu) keeps only what copies or edits text: its other items
// (back, reload, links, images, spelling, input methods, inspecting) do
// nothing in a page that never navigates and has no other document.
bool keeps_page_menu_item(PageMenuItem item);

struct Rgb {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
};

// The page's own base colour, shown until it paints.
inline constexpr Rgb kPageBackground{32, 32, 32};

// The page's font tokens (custom properties named --font-…, each declared
// once) without the named families this machine does not have, as a user
// style sheet that overrides them; empty when nothing is left out. The fonts
// the page shows stay the same, since a missing family is never used, but the
// web view no longer looks each missing one up for every size and weight it
// lays out, which costs it a long first layout. Generic families (sans-serif,
// monospace, …) are always kept, and so is a token that would be left with no
// family at all; the system-font keywords (system-ui, -apple-system) are
// looked up by name, as the web view does.
std::string installed_font_overrides(std::string_view html,
                                     const std::function<bool(std::string_view family)>& installed);

}  // namespace lumerith
