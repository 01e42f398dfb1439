/*
 * Checks two decisions about the page through tables: which addresses it may navigate to, and
 * which font tokens need an overriding style because families they list are not installed. The
 * font test supplies its own lookup in place of the machine's fonts, so its results do not depend
 * on where it runs. An empty expected style means that no token is overridden.
 */
#include "host/page_view_policy.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

namespace lumerith {
namespace {

TEST(PageViewPolicy, OnlyAboutDocumentsMayBeNavigatedTo) {
  struct Case {
    const char* uri;
    bool allowed;
  } cases[] = {
      {"about:blank", true},
      {"about:srcdoc", true},
      {"https://example.invalid/", false},
      {"file:///etc/passwd", false},
      {"data:text/html,<p>x</p>", false},
      {"javascript:alert(1)", false},
      {"blank", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(may_navigate(c.uri), c.allowed) << c.uri;
}

TEST(PageViewPolicy, FontTokensLoseOnlyTheFamiliesThisMachineLacks) {
  // fontconfig's names are case-blind.
  const std::set<std::string> machine = {"noto sans", "dejavu sans mono", "cascadia code",
                                         "blinkmacsystemfont"};
  // Lower-cases the asked name before the lookup, so the entries in machine must be lower case
  // themselves. The cast to unsigned char matters because std::tolower is undefined for a negative
  // char value.
  const auto installed = [&](std::string_view family) {
    std::string lower(family);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return machine.count(lower) > 0;
  };
  // In the first row Cascadia Code is the one listed family that is installed, so --font-mono
  // drops Cascadia Mono and Consolas but keeps the generic monospace, and --font-ui shrinks to
  // sans-serif. --bg-base is not a font token and does not appear. Names keep the quotes and case
  // they had in the page.
  struct Case {
    const char* name;
    const char* html;
    const char* style;
  } cases[] = {
      {"the page's own tokens",
       "<style>:root {\n  --bg-base: #202020;\n"
       "  --font-ui: 'Segoe UI Variable Text', 'Segoe UI', system-ui, -apple-system, sans-serif;\n"
       "  --font-mono: 'Cascadia Mono', 'Cascadia Code', 'Consolas', monospace;\n}\n"
       "body { font-family: var(--font-ui); }</style>",
       ":root {\n  --font-ui: sans-serif !important;\n"
       "  --font-mono: 'Cascadia Code', monospace !important;\n}\n"},
      {"every family present", ":root { --font-ui: \"Noto Sans\", sans-serif }", ""},
      {"system-font keywords are names like any other",
       ":root { --font-x: 'Segoe UI', BlinkMacSystemFont, System-UI, -apple-system, serif }",
       ":root {\n  --font-x: BlinkMacSystemFont, serif !important;\n}\n"},
      {"unquoted names are families too; generic names in any case are kept",
       ":root{--font-x:Segoe UI,Noto Sans,SANS-SERIF;}",
       ":root {\n  --font-x: Noto Sans, SANS-SERIF !important;\n}\n"},
      {"a comma inside quotes belongs to the name", ":root { --font-x: 'Odd, Name', monospace; }",
       ":root {\n  --font-x: monospace !important;\n}\n"},
      {"a token left with no family stays as it is", ":root { --font-x: 'Segoe UI'; }", ""},
      {"a token declared twice stays as it is",
       ":root { --font-x: 'Segoe UI', serif; } @media (max-width: 9px) { :root { --font-x: serif; "
       "} }",
       ""},
      {"a token built from other values stays as it is",
       ":root { --font-x: 'Segoe UI', var(--font-y); }", ""},
      {"other properties and uses are not tokens",
       "a { --fontish: 'Segoe UI'; font: var(--font-ui); } --font-cut: 'Segoe UI'", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(installed_font_overrides(c.html, installed), c.style) << c.name;
  }
}

}  // namespace
}  // namespace lumerith
