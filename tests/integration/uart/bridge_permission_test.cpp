/*
 * Runs the bridge as the user nobody against a pseudo-terminal that this user may not open, and
 * checks the full error text for each reason. The test, as root, sets the port's group and mode;
 * error_as_nobody then starts a fresh bridge for one connect and returns the error's payload for
 * comparison. Where root, the accounts, the tools or access to the bridge program are lacking, the
 * test skips instead of failing.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/as_nobody.h"
#include "support/child_process.h"
#include "support/pty_pair.h"
#include "support/uart_config_json.h"

namespace lumerith {
namespace {

using nlohmann::json;
using testing::ChildProcess;
using testing::PortLink;
using testing::PtyPair;

using testing::as_nobody;
using testing::others_may_run;

using testing::uart_config_json;

// The error the bridge reports, run as nobody, for a connect to `port_name`.
std::string error_as_nobody(const std::vector<std::string>& runner, const std::string& port_name) {
  // The runner's words come first, so that it starts the bridge as its command. A failure on the
  // way returns a text in parentheses, which equals no expected message and so shows in the
  // caller's comparison.
  std::vector<std::string> argv = runner;
  argv.emplace_back(LUMERITH_BRIDGE_PATH);
  ChildProcess bridge(argv);
  if (!bridge.started()) return "(the bridge did not start)";
  const json connect = {{"action", "uart_connect"}, {"uart_config", uart_config_json(port_name)}};
  if (!bridge.write_line(connect.dump())) {
    return "(the bridge took no command)";
  }
  const auto line = bridge.read_until("\"uart_error\"", std::chrono::seconds(10));
  // Closed only after the wait for the error, since end of input is what lets the bridge exit.
  bridge.close_stdin();
  EXPECT_EQ(bridge.wait_exit(std::chrono::seconds(10)), 0) << bridge.transcript();
  if (!line) return "(no uart_error) " + bridge.transcript();
  return json::parse(*line, nullptr, false).value("payload", "");
}

TEST(BridgePermissions, UnprivilegedUserIsToldWhichGroupOpensThePort) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root: the test hands its pty to root:dialout and runs the bridge as "
                    "nobody";
  }
  const passwd* nobody = ::getpwnam("nobody");
  const group* dialout = ::getgrnam("dialout");
  if (!nobody || !dialout) GTEST_SKIP() << "needs the user 'nobody' and the group 'dialout'";
  const auto runner = as_nobody(*nobody);
  if (!runner) GTEST_SKIP() << "needs setpriv or runuser (util-linux) to run as nobody";
  if (!others_may_run(LUMERITH_BRIDGE_PATH)) {
    GTEST_SKIP() << "nobody may not run " << LUMERITH_BRIDGE_PATH;
  }
  const std::string no_group =
      ": Permission denied (your user may not open this port; ask for access to it) (Error 13)";

  struct Case {
    const char* what;
    // Neither 0660 nor 0600 gives others any bit. Only 0660 lets the group read and write, so only
    // there does joining it help.
    mode_t mode;
    // An id without a name must be missing from the group database, or the message would name a
    // group.
    gid_t group;
    bool through_private_link;
    std::string text;  // after "Failed to open <name>"
  } cases[] = {
      {"a port for group dialout", 0660, dialout->gr_gid, false,
       ": Permission denied (the port belongs to group 'dialout': add your user to it with 'sudo "
       "usermod -aG dialout $USER', then log in again) (Error 13)"},
      {"a port its group may not open", 0600, dialout->gr_gid, false,
       ": Permission denied (the port's group 'dialout' may not read and write it either; ask for "
       "access to it) (Error 13)"},
      {"a group without a name", 0660, 4242424, false, no_group},
      // The link sits in a directory only root may enter, so the node cannot be looked at.
      {"a port behind a directory nobody may enter", 0660, dialout->gr_gid, true, no_group},
  };
  for (const auto& c : cases) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    ASSERT_EQ(::chown(pty.slave_name().c_str(), 0, c.group), 0) << c.what;
    ASSERT_EQ(::chmod(pty.slave_name().c_str(), c.mode), 0) << c.what;
    PortLink link;
    ASSERT_TRUE(link.point_at(pty.slave_name()));
    // The message repeats the name asked for: the link's own path, not the pty behind it.
    const std::string name = c.through_private_link ? link.path() : pty.slave_name();
    EXPECT_EQ(error_as_nobody(*runner, name), "Failed to open " + name + c.text) << c.what;
  }
}

}  // namespace
}  // namespace lumerith
