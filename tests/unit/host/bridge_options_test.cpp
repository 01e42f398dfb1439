/*
 * Checks how command-line arguments decide between running the bridge and printing a text, and
 * which output and exit status go with that text.
 */
#include "host/bridge_options.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace lumerith {
namespace {

TEST(BridgeOptions, CommandLineChoosesTheBridgeOrAText) {
  struct Case {
    std::vector<std::string_view> arguments;
    bool run;
    std::string starts_with;
    bool to_error_output;
    // An unknown argument gives 2 and goes to the error output; version and help give 0.
    int status;
  } cases[] = {
      {{}, true, "", false, 0},
      {{"--version"}, false, "lumerith-bridge 1.2.3\n", false, 0},
      {{"--help"}, false, "Usage: lumerith-bridge", false, 0},
      {{"-h"}, false, "Usage: lumerith-bridge", false, 0},
      {{"--verbose"}, false, "lumerith-bridge: unknown argument '--verbose'", true, 2},
      {{"-"}, false, "lumerith-bridge: unknown argument '-'", true, 2},
  };
  for (const auto& c : cases) {
    const BridgeStart start = read_bridge_arguments(c.arguments, "1.2.3");
    // Labels a failed check with its argument; the case without arguments has no first element to
    // read.
    const std::string what = c.arguments.empty() ? "(none)" : std::string(c.arguments[0]);
    EXPECT_EQ(start.run, c.run) << what;
    // Compares only the beginning, so the rest of the usage text can change without touching the
    // table.
    EXPECT_EQ(start.text.substr(0, c.starts_with.size()), c.starts_with) << what;
    EXPECT_EQ(start.to_error_output, c.to_error_output) << what;
    EXPECT_EQ(start.status, c.status) << what;
  }
}

}  // namespace
}  // namespace lumerith
