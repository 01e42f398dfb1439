/*
 * Checks that page_languages turns an ordered list of locale names into page language tags without
 * encodings, modifiers or repeats, and gives en-US when no language is named.
 */
#include "host/page_languages.h"

#include <gtest/gtest.h>

namespace lumerith {
namespace {

TEST(PageLanguages, LocaleNamesBecomeTagsAndTheCLocaleNone) {
  using Names = std::vector<std::string_view>;
  using Tags = std::vector<std::string>;
  // The last row skips the malformed names and keeps just en from en_USA.
  const struct {
    Names names;
    Tags tags;
  } cases[] = {
      {{"C"}, {"en-US"}},
      {{"POSIX", "C.UTF-8"}, {"en-US"}},
      {{}, {"en-US"}},
      {{"en_US.UTF-8", "en_US", "en.UTF-8", "en", "C"}, {"en-US", "en"}},
      {{"de_DE@euro", "de"}, {"de-DE", "de"}},
      {{"pt_BR.utf8"}, {"pt-BR"}},
      {{"sr_RS@latin"}, {"sr-RS"}},
      {{"fil_PH"}, {"fil-PH"}},
      {{"x", "1a_B", "en_USA"}, {"en"}},
  };
  for (const auto& c : cases) EXPECT_EQ(page_languages(c.names), c.tags);
}

}  // namespace
}  // namespace lumerith
