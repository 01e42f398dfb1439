/*
 * Turns the command line into a BridgeStart and does nothing else: it neither prints nor exits,
 * and leaves both to the caller through the text, the output choice and the status. Version and
 * help are settled from the first argument alone; otherwise the arguments are read as pairs of
 * option and path. The help text is put together from the table page_commands() returns, so a
 * command added there shows up in it.
 */
#include "host/bridge_options.h"

#include <algorithm>

#include "host/page_commands.h"

namespace lumerith {
namespace {

constexpr std::string_view kUsageHead =
    "Usage: lumerith-bridge [--sessions PATH] [--settings PATH] | --help | --version\n"
    "\n"
    "Reads page commands on standard input, one JSON object per line, and writes\n"
    "every event the workbench page would receive to standard output, one JSON\n"
    "object per line. End of input or {\"action\":\"exit_app\"} ends it with status 0.\n"
    "\n"
    "      --sessions PATH  keep the sessions in the database file PATH (its folder\n"
    "                       made when missing); without it they are kept in memory\n"
    "      --settings PATH  read the page's settings from the file PATH and write\n"
    "                       them back there; without it none are kept\n"
    "  -h, --help           show this text and exit\n"
    "      --version        show the version and exit\n"
    "\n"
    "Commands ({\"action\":\"name\", and the members in parentheses}):\n";
constexpr std::string_view kUsageTail =
    "\n"
    "The commands and events are described in lumerith-bridge(1).\n";

// One line per command: its name and members, then what it does.
std::string usage() {
  std::string text(kUsageHead);
  std::vector<std::string> heads;
  std::size_t width = 0;
  // The first pass finds the widest head, the second pads to it. heads[i] is paired with
  // page_commands()[i], so the table must keep its order between the calls.
  for (const PageCommand& command : page_commands()) {
    std::string head(command.action);
    if (!command.members.empty()) head += " (" + std::string(command.members) + ")";
    width = std::max(width, head.size());
    heads.push_back(std::move(head));
  }
  for (std::size_t i = 0; i < heads.size(); ++i) {
    // With a widest head of 20, a head of 8 gets 14 spaces and the widest gets 2; width is the
    // maximum, so the subtraction cannot wrap.
    text += "  " + heads[i] + std::string(width - heads[i].size() + 2, ' ');
    text += page_commands()[i].summary;
    text += '\n';
  }
  text += kUsageTail;
  return text;
}

}  // namespace

BridgeStart read_bridge_arguments(const std::vector<std::string_view>& arguments,
                                  std::string_view version) {
  if (arguments.empty()) return {};
  const std::string_view first = arguments.front();
  // Looked for in first place only: "--sessions a --help" ends as an unknown argument, while
  // anything after a leading --version is ignored.
  if (first == "--version") {
    return {false, "lumerith-bridge " + std::string(version) + "\n", false, 0, {}, {}};
  }
  if (first == "--help" || first == "-h") return {false, usage(), false, 0, {}, {}};
  const auto mistake = [](std::string text) {
    // Built afresh, so paths read before the mistake are not handed back.
    return BridgeStart{
        false, "lumerith-bridge: " + text + "\nTry 'lumerith-bridge --help'.\n", true, 2, {}, {}};
  };
  BridgeStart start;
  for (std::size_t i = 0; i < arguments.size(); i += 2) {
    const std::string_view option = arguments[i];
    std::string* path = option == "--sessions"   ? &start.sessions_path
                        : option == "--settings" ? &start.settings_path
                                                 : nullptr;
    // A mistyped option must not start a bridge that then waits on the terminal.
    if (!path) return mistake("unknown argument '" + std::string(option) + "'");
    // The bounds test comes first, as the last option may have nothing after it. An empty path is
    // refused because empty already means that the option was not given.
    if (i + 1 >= arguments.size() || arguments[i + 1].empty()) {
      return mistake(std::string(option) + " needs a PATH");
    }
    if (!path->empty()) return mistake(std::string(option) + " given twice");
    *path = std::string(arguments[i + 1]);
  }
  return start;
}

}  // namespace lumerith
