#pragma once

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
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

// Empties the settings folder the tests' environment names (never the user's), so
// that each program a test starts begins as a first start does.
inline void forget_settings() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME")) {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(config) / "lumerith-workbench", ignored);
  }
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
