/*
 * Checks xdg_folder_from with the value, the home directory and the default subfolder passed as
 * arguments, so no row depends on the environment the tests run in.
 */
#include "host/user_folders.h"

#include <gtest/gtest.h>

namespace lumerith {
namespace {

TEST(XdgFolder, AnAbsoluteValueWinsAndAnyOtherFallsBackUnderHome) {
  struct Case {
    const char* value;
    const char* home;
    const char* expected;
  } cases[] = {
      {"/srv/data", "/home/ann", "/srv/data"},
      {"/", "/home/ann", "/"},
      {nullptr, "/home/ann", "/home/ann/.local/share"},
      {"", "/home/ann", "/home/ann/.local/share"},
      {"data", "/home/ann", "/home/ann/.local/share"},
      {"./data", "/home/ann", "/home/ann/.local/share"},
      {"~/data", "/home/ann", "/home/ann/.local/share"},  // no shell expands it here
      {nullptr, nullptr, "/.local/share"},
      {"/srv/data", nullptr, "/srv/data"},
  };
  for (const auto& c : cases) {
    // A null home counts as empty, which leaves /.local/share; the message prints (unset) to tell
    // null from an empty string.
    EXPECT_EQ(xdg_folder_from(c.value, c.home, ".local/share"), c.expected)
        << (c.value ? c.value : "(unset)") << " with HOME " << (c.home ? c.home : "(unset)");
  }
}

}  // namespace
}  // namespace lumerith
