#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumerith {

// The languages the page's web view reports to the page, as BCP 47 tags, from
// the process's locale names in order of preference ("de_DE.UTF-8" → "de-DE").
// The C and POSIX locales name no language, and a page's number and date
// formatting refuses "C" as a tag, so they are left out; with none left the
// page gets "en-US".
std::vector<std::string> page_languages(const std::vector<std::string_view>& locale_names);

}  // namespace lumerith
