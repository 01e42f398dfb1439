#include "host/page_view_policy.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "spine/text.h"
#include "spine/unicode_lower.h"

namespace lumerith {
namespace {

constexpr std::string_view kTokenPrefix = "--font-";

// Generic families the web view maps to fonts of its own choosing: always kept.
// The system-font keywords (system-ui, -apple-system, BlinkMacSystemFont) are
// not among them: the web view asks fontconfig for them by name, like any
// family, and where nothing it accepts answers to that name they cost a failed
// lookup for every size and weight of text and show nothing.
bool is_generic(std::string_view family) {
  static constexpr std::array<std::string_view, 12> kGeneric = {
      "serif",         "sans-serif",   "monospace",  "cursive", "fantasy", "ui-serif",
      "ui-sans-serif", "ui-monospace", "ui-rounded", "math",    "emoji",   "fangsong"};
  return std::find(kGeneric.begin(), kGeneric.end(), unicode_lower(family)) != kGeneric.end();
}

// The comma-separated entries of a family list; commas inside quotes belong
// to the name.
std::vector<std::string_view> entries(std::string_view list) {
  std::vector<std::string_view> out;
  char quote = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const char c = list[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == ',') {
      out.push_back(trim_white_space(list.substr(start, i - start)));
      start = i + 1;
    }
  }
  out.push_back(trim_white_space(list.substr(start)));
  return out;
}

struct Token {
  std::string_view name;   // --font-ui
  std::string_view value;  // the family list as declared
  int declarations = 0;
};

// Every --font-… declaration in the text, with how often each is declared.
std::vector<Token> font_tokens(std::string_view html) {
  std::vector<Token> tokens;
  for (std::size_t at = html.find(kTokenPrefix); at != std::string_view::npos;
       at = html.find(kTokenPrefix, at + 1)) {
    std::size_t end = at + kTokenPrefix.size();
    while (end < html.size() && (std::isalnum(static_cast<unsigned char>(html[end])) ||
                                 html[end] == '-' || html[end] == '_')) {
      ++end;
    }
    std::size_t colon = end;
    while (colon < html.size() && std::isspace(static_cast<unsigned char>(html[colon]))) ++colon;
    if (colon >= html.size() || html[colon] != ':') continue;  // a use, var(--font-ui)
    const std::size_t stop = html.find_first_of(";}", colon);
    if (stop == std::string_view::npos) break;
    const std::string_view name = html.substr(at, end - at);
    const std::string_view value = trim_white_space(html.substr(colon + 1, stop - colon - 1));
    auto known = std::find_if(tokens.begin(), tokens.end(),
                              [name](const Token& t) { return t.name == name; });
    if (known == tokens.end()) {
      tokens.push_back({name, value, 1});
    } else {
      ++known->declarations;
    }
  }
  return tokens;
}

}  // namespace

bool keeps_page_menu_item(PageMenuItem item) { return item != PageMenuItem::Other; }

// The page is loaded as text, as an about: document.
bool may_navigate(std::string_view uri) { return uri.starts_with("about:"); }

std::string installed_font_overrides(
    std::string_view html, const std::function<bool(std::string_view family)>& installed) {
  std::string rules;
  for (const Token& token : font_tokens(html)) {
    // A token declared more than once (say, per media query) is left as it is:
    // one override would flatten its variants.
    if (token.declarations != 1 || token.value.find('(') != std::string_view::npos) continue;
    std::string kept;
    bool dropped = false;
    for (std::string_view entry : entries(token.value)) {
      if (entry.empty()) continue;
      std::string_view family = entry;
      if (family.size() >= 2 && (family.front() == '\'' || family.front() == '"') &&
          family.back() == family.front()) {
        family = family.substr(1, family.size() - 2);
      } else if (is_generic(family)) {
        family = {};
      }
      if (!family.empty() && !installed(family)) {
        dropped = true;
        continue;
      }
      if (!kept.empty()) kept += ", ";
      kept += entry;
    }
    if (!dropped || kept.empty()) continue;
    rules += "  ";
    rules.append(token.name).append(": ").append(kept).append(" !important;\n");
  }
  return rules.empty() ? std::string() : ":root {\n" + rules + "}\n";
}

}  // namespace lumerith
