#include "host/bridge_options.h"

namespace lumerith {
namespace {

constexpr std::string_view kUsage =
    "Usage: lumerith-bridge [--help | --version]\n"
    "\n"
    "Reads page commands on standard input, one JSON object per line, and writes\n"
    "every event the workbench page would receive to standard output, one JSON\n"
    "object per line. End of input or {\"action\":\"exit_app\"} ends it with status 0.\n"
    "\n"
    "  -h, --help     show this text and exit\n"
    "      --version  show the version and exit\n"
    "\n"
    "The commands and events are described in lumerith-bridge(1).\n";

}  // namespace

BridgeStart read_bridge_arguments(const std::vector<std::string_view>& arguments,
                                  std::string_view version) {
  if (arguments.empty()) return {};
  const std::string_view first = arguments.front();
  if (first == "--version") {
    return {false, "lumerith-bridge " + std::string(version) + "\n", false, 0};
  }
  if (first == "--help" || first == "-h") return {false, std::string(kUsage), false, 0};
  // A mistyped option must not start a bridge that then waits on the terminal.
  return {false,
          "lumerith-bridge: unknown argument '" + std::string(first) +
              "'\nTry 'lumerith-bridge --help'.\n",
          true, 2};
}

}  // namespace lumerith
