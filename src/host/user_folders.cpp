/*
 * Chooses a per-user folder from environment values, keeping the choice itself apart from the
 * reading of the environment.
 */
#include "host/user_folders.h"

#include <cstdlib>

namespace lumerith {

std::string xdg_folder_from(const char* value, const char* home, std::string_view fallback) {
  if (value && value[0] == '/') return value;
  // A std::string must not be built from a null pointer.
  std::string folder = home ? home : "";
  folder += '/';
  folder += fallback;
  return folder;
}

std::string xdg_folder(const char* variable, std::string_view fallback) {
  return xdg_folder_from(std::getenv(variable), std::getenv("HOME"), fallback);
}

}  // namespace lumerith
