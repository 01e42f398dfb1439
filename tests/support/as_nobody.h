#pragma once

// Running the bridge as an unprivileged user from a test that runs as root.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace lumerith::testing {

// The command that runs a program as nobody, with nobody's group and no
// other, or nothing when neither tool is installed.
inline std::optional<std::vector<std::string>> as_nobody(const passwd& nobody) {
  for (const char* setpriv : {"/usr/bin/setpriv", "/bin/setpriv"}) {
    if (::access(setpriv, X_OK) == 0) {
      return std::vector<std::string>{setpriv, "--reuid=" + std::to_string(nobody.pw_uid),
                                      "--regid=" + std::to_string(nobody.pw_gid), "--clear-groups",
                                      "--"};
    }
  }
  for (const char* runuser : {"/usr/sbin/runuser", "/sbin/runuser"}) {
    if (::access(runuser, X_OK) == 0) {
      return std::vector<std::string>{runuser, "-u", nobody.pw_name, "--"};
    }
  }
  return std::nullopt;
}

// Whether every directory on the way to `path`, and the file itself, lets
// anybody through: nobody has to be able to start the bridge.
inline bool others_may_run(std::string path) {
  for (;;) {
    struct stat node {};
    if (::stat(path.c_str(), &node) != 0 || (node.st_mode & S_IXOTH) == 0) return false;
    const auto slash = path.rfind('/');
    if (slash == 0 || slash == std::string::npos) return true;
    path.resize(slash);
  }
}

}  // namespace lumerith::testing
