#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumerith {

// What lumerith-bridge's command line asks for: the bridge itself, or a text
// to print (on standard output for --version and --help, on standard error
// for a mistake) and the status to leave with.
struct BridgeStart {
  bool run = true;
  std::string text;
  bool to_error_output = false;
  int status = 0;
  // --sessions PATH: the database file the sessions are kept in; empty: memory.
  std::string sessions_path;
  // --settings PATH: the settings file the page's settings are kept in;
  // empty: none are kept.
  std::string settings_path;
};

BridgeStart read_bridge_arguments(const std::vector<std::string_view>& arguments,
                                  std::string_view version);

}  // namespace lumerith
