#include "host/page_view_policy.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace lumerith
