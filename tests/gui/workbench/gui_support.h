#pragma once

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"

namespace lumerith::testing {

// Sets an environment variable for the programs a test starts, and puts the
// old value back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A file's whole text; empty when it cannot be read.
inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A harness script for one case at `path`: window.`variable` set to `value`
// (JSON text), the event tap that the case scripts build on, then the case
// script `body` of this folder.
inline void write_case_script(const std::filesystem::path& path, const std::string& variable,
                              const std::string& value, const std::string& body) {
  std::ofstream(path) << "window." << variable << " = " << value << ";\n"
                      << read_text(std::string(SCRIPTS_DIR) + "/tap_events.js")
                      << read_text(std::string(SCRIPTS_DIR) + "/" + body);
}

// Where PATH finds a program, for starting it without a shell; empty when it
// is not there.
inline std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::filesystem::path candidate = std::filesystem::path(folder) / name;
    if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

// A configuration and a data folder of this test process's own, removed when
// it ends, so that a test run by hand never reads or writes the user's
// settings or sessions.
class OwnFolders {
 public:
  OwnFolders() {
    char name[] = "/tmp/lumerith-gui-XXXXXX";
    if (::mkdtemp(name) != nullptr) root_ = name;
  }
  ~OwnFolders() {
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  }
  OwnFolders(const OwnFolders&) = delete;
  OwnFolders& operator=(const OwnFolders&) = delete;
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

// Points the programs a test starts at this process's own folders, emptied,
// so that each begins as a first start does.
inline void forget_settings() {
  static const OwnFolders folders;
  if (folders.root().empty()) return;
  std::error_code ignored;
  for (const char* kind : {"config", "data"})
    std::filesystem::remove_all(folders.root() / kind, ignored);
  ::setenv("XDG_CONFIG_HOME", (folders.root() / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (folders.root() / "data").c_str(), 1);
}

template <typename Ready>
bool poll_until(Ready ready, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(
        std::chrono::milliseconds(50));  // polling the X server, not waiting for a race
  }
  return true;
}

// A program the test needs around it, asked to end with SIGTERM so that it cleans
// up after itself (an X server removes its lock and socket).
class Helper {
 public:
  explicit Helper(const std::vector<std::string>& argv) : process_(argv) {}
  ~Helper() {
    if (!process_.started()) return;
    ::kill(process_.pid(), SIGTERM);
    process_.wait_exit(std::chrono::seconds(5));
  }
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;
  ChildProcess& process() { return process_; }

 private:
  ChildProcess process_;
};

}  // namespace lumerith::testing
