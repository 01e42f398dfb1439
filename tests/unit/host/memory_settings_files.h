/*
 * Stands in for the disk behind SettingsFiles: texts sit in a map by path, and a test steers what
 * happens by filling the public members. A read looks at unreadable before files; a replace swaps
 * the text and appends a timed record to a list that written() copies out under the mutex the file
 * calls share.
 */
#pragma once

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "host/settings_files.h"
#include "spine/clock.h"

namespace lumerith::testing {

// The settings files in memory: each write with the clock's time, a path
// that cannot be read, a disk that takes no write, and by-id style links.
class MemoryFiles final : public SettingsFiles {
 public:
  explicit MemoryFiles(Clock& clock) : clock_(clock) {}

  SettingsRead read(const std::string& path) override {
    std::lock_guard lock(mutex_);
    SettingsRead read;
    if (unreadable.count(path)) {
      read.outcome = SettingsRead::Outcome::Failed;
      read.error = {"Permission denied", 13};
    } else if (const auto found = files.find(path); found != files.end()) {
      read.outcome = SettingsRead::Outcome::Read;
      read.text = found->second;
    }
    return read;
  }
  Status<FileError> set_aside(const std::string& path, const std::string& to) override {
    std::lock_guard lock(mutex_);
    // operator[] makes an entry where there is none, so a path listed only in unreadable is set
    // aside as an empty text.
    files[to] = files[path];
    files.erase(path);
    unreadable.erase(path);
    return {};
  }
  Status<FileError> replace(const std::string& path, std::string_view text) override {
    std::lock_guard lock(mutex_);
    // Refused before anything is touched: the old text stays and no write is recorded.
    if (refuse_writes) return Failure{FileError{"Read-only file system", 30}};
    files[path] = std::string(text);
    writes.push_back({nlohmann::json::parse(text), clock_.now()});
    return {};
  }
  std::string stable_port_name(const std::string& port) override {
    // The map runs from stable name to device, so this direction is a scan; of two names for one
    // device the first in map order wins.
    for (const auto& [stable, device] : links) {
      if (device == port) return stable;
    }
    return {};
  }
  std::string port_behind(const std::string& name) override {
    const auto link = links.find(name);
    return link != links.end() ? link->second : name;
  }

  struct Write {
    nlohmann::json values;
    Clock::time_point at;
  };
  std::vector<Write> written() {
    std::lock_guard lock(mutex_);
    return writes;
  }

  std::map<std::string, std::string> files;
  std::set<std::string> unreadable;
  std::map<std::string, std::string> links;
  bool refuse_writes = false;

 private:
  Clock& clock_;
  std::mutex mutex_;
  std::vector<Write> writes;
};

}  // namespace lumerith::testing
