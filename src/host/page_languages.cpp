/*
 * Reduces each locale name to a language tag on its own, then gathers the tags in the caller's
 * order, so the first mention of a language sets its rank.
 */
#include "host/page_languages.h"

#include <algorithm>

namespace lumerith {
namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "language[_territory][.codeset][@modifier]" → "language-TERRITORY", or empty
// when the name is not of that form or names no language.
std::string tag_of(std::string_view name) {
  name = name.substr(0, name.find_first_of(".@"));
  const auto underscore = name.find('_');
  const std::string_view language = name.substr(0, underscore);
  const std::string_view territory =
      underscore == std::string_view::npos ? std::string_view{} : name.substr(underscore + 1);
  // The length test is what drops "C" (one letter) and "POSIX" (five).
  if (language.size() < 2 || language.size() > 3 ||
      !std::all_of(language.begin(), language.end(), is_ascii_letter)) {
    return {};
  }
  std::string tag;
  // Setting bit 0x20 lowercases ASCII letters only, so the check above must come first.
  for (char c : language) tag += static_cast<char>(c | 0x20);
  if (territory.empty()) return tag;
  // An unusable territory costs only itself: "es_419" yields "es".
  if (territory.size() != 2 || !std::all_of(territory.begin(), territory.end(), is_ascii_letter)) {
    return tag;
  }
  tag += '-';
  for (char c : territory) tag += static_cast<char>(c & ~0x20);
  return tag;
}

}  // namespace

std::vector<std::string> page_languages(const std::vector<std::string_view>& locale_names) {
  std::vector<std::string> tags;
  for (std::string_view name : locale_names) {
    std::string tag = tag_of(name);
    // Compared as finished tags, so "de_DE.UTF-8" and "de_DE@euro" give one "de-DE".
    if (!tag.empty() && std::find(tags.begin(), tags.end(), tag) == tags.end()) {
      tags.push_back(std::move(tag));
    }
  }
  if (tags.empty()) tags.emplace_back("en-US");
  return tags;
}

}  // namespace lumerith
