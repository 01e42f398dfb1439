#pragma once

#include <string>
#include <string_view>

#include "host/record_file.h"
#include "spine/result.h"

namespace lumerith {

// What became of reading the settings file.
struct SettingsRead {
  enum class Outcome { Read, Missing, Failed };
  Outcome outcome = Outcome::Missing;
  std::string text;  // when read
  FileError error;   // when failed
};

// The settings file as the system keeps it: the settings module's one way to
// the disk, so that its rules are tested with a fake.
class SettingsFiles {
 public:
  virtual ~SettingsFiles() = default;
  // The whole file; a file that is not there is Missing, not Failed.
  virtual SettingsRead read(const std::string& path) = 0;
  // Renames the file (or whatever is at `path`) to `to`, replacing what is there.
  virtual Status<FileError> set_aside(const std::string& path, const std::string& to) = 0;
  // Puts `text` in place of the file in one step: a temporary file in the same
  // folder (made when missing), written, synced to the disk, renamed over
  // `path`. A crash leaves the old file or the new one, never half of one.
  virtual Status<FileError> replace(const std::string& path, std::string_view text) = 0;
  // A name for the serial port that survives its renumbering (the system's
  // by-id link to the same device), or empty when it has none.
  virtual std::string stable_port_name(const std::string& /*port*/) { return {}; }
  // The device a stable name leads to now, or empty when it leads nowhere.
  virtual std::string port_behind(const std::string& /*stable_name*/) { return {}; }
};

// The system's own; one definition per platform (host/posix, host/win32).
SettingsFiles& system_settings_files();

// Where the desktop program keeps its settings: the user's configuration
// folder as the platform names it. One definition per platform.
std::string desktop_settings_path();

}  // namespace lumerith
