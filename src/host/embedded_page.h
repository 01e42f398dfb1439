#pragma once

#include <string_view>

namespace lumerith {

// The workbench page, inlined into one self-contained document at build time.
std::string_view embedded_page();

}  // namespace lumerith
