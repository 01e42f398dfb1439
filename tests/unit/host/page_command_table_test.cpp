/*
 * Holds the table of page commands against what must agree with it: the decoder's fields, the
 * queue or store each command reaches when run, the --help text, the README sentence and the
 * manual's COMMANDS section. members_of and heading turn a table row into its written form, and
 * the documentation tests look for that form or rebuild it from the text. A command added to the
 * table therefore fails here until the documents name it with the same members in the same order.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/bridge_options.h"
#include "host/page_commands.h"
#include "host/settings_store.h"
#include "memory_settings_files.h"
#include "recording_sink.h"

namespace lumerith {
namespace {

// "payload, line_ending" → {"payload", "line_ending"}.
std::vector<std::string> members_of(const PageCommand& command) {
  std::vector<std::string> names;
  std::stringstream list{std::string(command.members)};
  // std::ws drops the blank after a comma, so the second name is "line_ending" and not "
  // line_ending"; an empty list gives no names.
  for (std::string name; std::getline(list >> std::ws, name, ',');) names.push_back(name);
  return names;
}

// "name (a, b)": how the table's commands are written in the documentation.
std::string heading(const std::string& action, const std::vector<std::string>& members) {
  std::string text = action;
  // The first member opens the bracket and the later ones bring a comma: " (a", then ", b".
  // Without members no bracket is opened, so none is closed below.
  for (std::size_t i = 0; i < members.size(); ++i) text += (i ? ", " : " (") + members[i];
  return members.empty() ? text : text + ")";
}

std::vector<std::string> table_headings() {
  std::vector<std::string> headings;
  for (const PageCommand& c : page_commands()) {
    headings.push_back(heading(std::string(c.action), members_of(c)));
  }
  return headings;
}

std::string read_source(const std::string& relative) {
  std::ifstream file(std::string(LUMERITH_SOURCE_DIR) + "/" + relative);
  // A file that does not open fails the test but does not end it; the caller goes on with an empty
  // text.
  EXPECT_TRUE(file) << relative;
  return {std::istreambuf_iterator<char>(file), {}};
}

TEST(PageCommandTable, MembersAreDecoderMembersAndActionsAreUnique) {
  std::set<std::string> decoder_members;
  for_each_field<IpcMessage>([&](const auto& f) { decoder_members.emplace(f.name); });
  std::set<std::string_view> actions;
  for (const PageCommand& c : page_commands()) {
    EXPECT_TRUE(actions.insert(c.action).second) << c.action;
    // Compares addresses, so the lookup has to return the table's own row and not a copy of it.
    EXPECT_EQ(find_page_command(c.action), &c);
    for (const auto& m : members_of(c))
      EXPECT_TRUE(decoder_members.count(m)) << c.action << ": " << m;
  }
  EXPECT_EQ(find_page_command("no_such_command"), nullptr);
}

// Every command, with each member it reads filled in, reaches the place the
// table says, and only a host command may also reach a worker.
TEST(PageCommandTable, EachCommandGoesWhereTheTableSays) {
  for (const PageCommand& c : page_commands()) {
    SCOPED_TRACE(c.action);
    auto sink = std::make_shared<testing::RecordingSink>();
    auto [ble_tx, ble_rx] = make_queue<BleCommand>();
    auto [uart_tx, uart_rx] = make_queue<UartCommand>();
    auto [session_tx, session_rx] = make_queue<SessionCommand>();
    auto [publish_tx, publish_rx] = make_queue<PublishCommand>();
    testing::MemoryFiles files(system_clock());
    // The store posts to the same sink as the context, so an event from either counts as reaching
    // the host.
    SettingsStore settings("settings.json", files, EventProxy(sink));
    const PageContext context{EventProxy(sink), ble_tx,     uart_tx,  1.0, 0, 0, {},
                              session_tx,       publish_tx, &settings};
    // The message is built by hand and passed straight to run, without the decoder. Its members
    // are filled so that no command stops short for want of one, and the settings are not empty
    // because an empty object would look like a store never written.
    IpcMessage m;
    m.action = c.action;
    m.device = BleDeviceInfo{"KX", "A", 1, std::nullopt, false};
    m.payload = "<V";
    m.mode = "voltage";
    m.uart_config = UartConfig{};
    m.path = "a.csv";
    m.id = 1;
    m.from_ms = 0;
    m.to_ms = 1000;
    m.url = "mqtt://localhost";
    m.topic = "lab";
    m.username = "bench";
    m.password = "pw";
    m.settings = nlohmann::json{{"serial", {{"baud", 9600}}}};
    c.run(m, CommandTargets(context));
    const bool to_ble = ble_rx.try_receive().ok();
    const bool to_uart = uart_rx.try_receive().ok();
    const bool to_sessions = session_rx.try_receive().ok();
    const bool to_publisher = publish_rx.try_receive().ok();
    const bool to_settings = !settings.values().empty();
    const bool to_host = !sink->events().empty();
    EXPECT_EQ(to_ble, c.destination == CommandDestination::Ble);
    EXPECT_EQ(to_sessions, c.destination == CommandDestination::Sessions);
    EXPECT_EQ(to_publisher, c.destination == CommandDestination::Publish);
    EXPECT_EQ(to_settings, c.destination == CommandDestination::Settings);
    EXPECT_EQ(to_host, c.destination == CommandDestination::Host);
    // A host command may queue a serial command as well, as ui_ready does when it asks for the
    // ports; the checks above still keep it out of the other queues.
    if (c.destination != CommandDestination::Host) {
      EXPECT_EQ(to_uart, c.destination == CommandDestination::Uart);
    }
  }
}

TEST(PageCommandTable, HelpListsEveryCommandOnItsOwnLine) {
  const std::string help = read_bridge_arguments({"--help"}, "1").text;
  for (const auto& h : table_headings()) {
    // The brackets are escaped, or the regex would take them for a group. The line break and two
    // blanks before, and the two blanks after, keep a name from matching inside a longer one.
    EXPECT_TRUE(std::regex_search(
        help, std::regex("\n  " + std::regex_replace(h, std::regex(R"([()])"), R"(\$&)") + "  ")))
        << h;
  }
}

// The README lists the commands in one sentence: `name` (`member`, …), … .
TEST(PageCommandTable, ReadmeListsExactlyTheTable) {
  std::string readme = read_source("README.md");
  // Line wraps in the README become single blanks, so the sentence may break anywhere.
  readme = std::regex_replace(readme, std::regex(R"(\s+)"), " ");
  std::string expected = "Commands: ";
  for (const PageCommand& c : page_commands()) {
    if (&c != page_commands().data()) expected += ", ";
    std::vector<std::string> quoted;
    for (const auto& m : members_of(c)) quoted.push_back("`" + m + "`");
    expected += heading("`" + std::string(c.action) + "`", quoted);
  }
  // The closing full stop makes the list exact: a further command at its end would stand where the
  // stop is expected.
  EXPECT_NE(readme.find(expected + "."), std::string::npos) << "README.md should say: " << expected;
}

// The manual's COMMANDS section heads each command with .B or .BR: bold
// names, roman separators; names after " (" are its members.
TEST(PageCommandTable, ManualDescribesExactlyTheTable) {
  const std::string manual = read_source("packaging/lumerith-bridge.1.in");
  const auto from = manual.find(".SH COMMANDS");
  const auto to = manual.find(".SH", from + 1);
  ASSERT_NE(from, std::string::npos);
  // When COMMANDS is the last section, to is npos and the substring runs to the end of the manual.
  std::stringstream section(manual.substr(from, to - from));
  std::vector<std::string> described;
  bool after_tp = false;
  for (std::string line; std::getline(section, line);) {
    if (line == ".TP") {
      after_tp = true;
      continue;
    }
    // Only the line right after .TP is a candidate for a heading; the description lines that
    // follow it are passed over.
    if (!after_tp) continue;
    after_tp = false;
    std::vector<std::string> tokens;
    static const std::regex token(R"re("[^"]*"|\S+)re");
    for (auto it = std::sregex_iterator(line.begin(), line.end(), token);
         it != std::sregex_iterator(); ++it) {
      tokens.push_back(it->str());
    }
    if (tokens.empty() || (tokens[0] != ".B" && tokens[0] != ".BR")) continue;
    std::vector<std::string> actions;
    std::vector<std::string> members;
    bool in_members = false;
    for (std::size_t i = 1; i < tokens.size(); ++i) {
      // .BR alternates bold and roman, and token 0 is the macro, so odd tokens are bold. In .BR
      // uart_send " (" payload ", " line_ending ) token 1 is the action, token 2 opens the
      // members, and tokens 3 and 5 are members.
      const bool bold = i % 2 == 1;
      if (!bold) {
        in_members = in_members || tokens[i].find('(') != std::string::npos;
      } else {
        (in_members ? members : actions).push_back(tokens[i]);
      }
    }
    // Commands that share one heading line each get the members of that line.
    for (const auto& a : actions) described.push_back(heading(a, members));
  }
  // Multisets leave the manual free in its order but still fail on a command described twice.
  std::multiset<std::string> want(described.begin(), described.end());
  const auto table = table_headings();
  EXPECT_EQ(want, std::multiset<std::string>(table.begin(), table.end()));
}

}  // namespace
}  // namespace lumerith
