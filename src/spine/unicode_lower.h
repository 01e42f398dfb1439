#pragma once

#include <string>
#include <string_view>

namespace lumerith {

// Full Unicode lower-casing of UTF-8 text, with the final-sigma rule. Bytes
// that are not valid UTF-8 are copied unchanged.
std::string unicode_lower(std::string_view text);

}  // namespace lumerith
