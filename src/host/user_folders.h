#pragma once

#include <string>
#include <string_view>

namespace lumerith {

// The folder an XDG base-directory variable names: `value` when it is an
// absolute path; else `fallback` under `home`. A relative value counts as
// unset, as the XDG rules ask, so a stray `XDG_DATA_HOME=data` never puts the
// user's files under whatever folder the program was started in.
std::string xdg_folder_from(const char* value, const char* home, std::string_view fallback);

// The same, with `variable` and HOME read from the environment.
std::string xdg_folder(const char* variable, std::string_view fallback);

}  // namespace lumerith
