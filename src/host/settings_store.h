#pragma once

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "host/settings_files.h"
#include "spine/app_event.h"
#include "spine/clock.h"
#include "spine/command_queue.h"
#include "spine/completion.h"
#include "spine/event_proxy.h"

namespace lumerith {

// The least time between two writes of the settings file: a dragged splitter
// or a resized window changes them many times a second.
inline constexpr std::chrono::seconds kSettingsWriteInterval{1};

// Merges `members` into `into`: an object into an object member by member, at
// every depth; any other value replaces what is there, and null removes it.
// Members `into` has and `members` does not name stay, so that a program that
// does not know a member keeps it for one that does. True when `into` changed.
bool merge_settings(nlohmann::json& into, const nlohmann::json& members);

// The folder part of a file's path ("/home/a/b.csv" gives "/home/a"), for the
// file dialogs to start where the last file went; empty for a bare name.
std::string folder_of(const std::string& path);

// The folders the file dialogs remember, each under settings.files.
enum class FileFolder { Recordings, Captures, Exports };

// The folder the last file of this kind went to, or empty.
std::string remembered_folder(const nlohmann::json& settings, FileFolder kind);

// The members that remember the folder of `chosen_path` for this kind.
nlohmann::json folder_setting(FileFolder kind, const std::string& chosen_path);

namespace settings_write {
struct Text {
  std::string text;
};
struct Now {
  std::shared_ptr<Completion> done;
};
}  // namespace settings_write
using SettingsWrite = std::variant<settings_write::Text, settings_write::Now>;

// The user's settings: one JSON object, read once at the start and written
// back after each change and at every ending.
//
// The disk never holds the UI thread for long: the document lives in memory
// on the UI thread, which merges changes into it and hands a copy of its text
// to a writer thread of its own. That thread writes at most once per
// kSettingsWriteInterval (the newest text wins) and at once when flushed.
// Only the first read, at the start, is done on the caller's thread: the
// window needs its size before it is made, and the file is a few kilobytes.
class SettingsStore {
 public:
  // Reads `path`. A file that is missing gives the defaults (an empty
  // object); one that cannot be read, is not JSON or holds no object gives
  // them too and is renamed to `path`.bad, which the first announce says.
  SettingsStore(std::string path, SettingsFiles& files, EventProxy events,
                Clock& clock = system_clock());
  // Writes what is pending and joins the writer; the programs end without
  // coming here, through flush.
  ~SettingsStore();
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // The UI thread's, as everything below but flush.
  const nlohmann::json& values() const { return values_; }
  // merge_settings into the document; a change is handed to the writer.
  void merge(const nlohmann::json& members);
  // The events that tell the page the settings: Settings, and before it,
  // once in the program's life, why the file that was there was not used.
  std::vector<AppEvent> announcement();

  // Any thread: writes the newest text at once, then reports `done` (also
  // when the write failed, or at once when the writer is gone).
  void flush(const std::shared_ptr<Completion>& done) const;

 private:
  void load();
  void set_aside(const std::string& why);

  std::string path_;
  SettingsFiles& files_;
  nlohmann::json values_ = nlohmann::json::object();
  std::optional<std::string> load_error_;
  Sender<SettingsWrite> writer_;
  std::thread thread_;
};

}  // namespace lumerith
