/*
 * Keeps the settings as a JSON document in memory and saves it from a second thread. A change goes
 * through merge into the document, is turned into the text of the whole file and queued;
 * SettingsWriter keeps the newest text and passes it to SettingsFiles::replace. The two threads
 * share no document, only queued copies of its text. Loading happens in the constructor before the
 * writer starts, and the destructor closes the queue before it joins.
 */
#include "host/settings_store.h"

#include <utility>

#include "host/page_commands.h"
#include "spine/overloaded.h"
#include "spine/system.h"

namespace lumerith {
namespace {

using nlohmann::json;

// Code 0 marks a message without a system error number, so no number is added; 28 would end the
// text with " (Error 28)".
std::string error_text(const FileError& error) {
  return error.code ? error.message + " (Error " + std::to_string(error.code) + ")" : error.message;
}

// The file as people read it; text that is not UTF-8 cannot reach the
// document, but a replacement character is better than no file.
std::string file_text(const json& values) {
  // Without the replace handler, dump throws on text that is not UTF-8.
  return values.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// A text member of settings.serial, or empty.
std::string serial_text(const json& values, const char* name) {
  const auto serial = values.find("serial");
  if (serial == values.end() || !serial->is_object()) return {};
  const auto member = serial->find(name);
  return member != serial->end() && member->is_string() ? member->get<std::string>()
                                                        : std::string();
}

// The serial port the user typed, and the name that finds the same adapter
// after a replug gave it a new number.
void note_stable_port(json& values, SettingsFiles& files) {
  const auto serial = values.find("serial");
  if (serial == values.end() || !serial->is_object()) return;
  const std::string port = serial_text(values, "port");
  const std::string stable = port.empty() ? std::string() : files.stable_port_name(port);
  if (stable.empty()) {
    // A link left from the former port would make follow_stable_port switch back to the old
    // adapter at the next start.
    serial->erase("port_by_id");
  } else {
    (*serial)["port_by_id"] = stable;
  }
}

// A port that came back under a new number is offered under its stable name,
// which opens the same adapter.
void follow_stable_port(json& values, SettingsFiles& files) {
  // With "/dev/ttyUSB0" saved and its link now leading to "/dev/ttyUSB1", the two devices differ
  // and the port becomes the link. When the link leads nowhere, as with an unplugged adapter, the
  // saved port stays.
  const std::string stable = serial_text(values, "port_by_id");
  if (stable.empty()) return;
  const std::string behind = files.port_behind(stable);
  const std::string port = serial_text(values, "port");
  const bool same = !port.empty() && files.port_behind(port) == behind;
  if (!behind.empty() && !same) values["serial"]["port"] = stable;
}

// The writer thread: the newest text, at most once per interval, and at once
// when asked; the first failure is told, the next ones are not.
class SettingsWriter {
 public:
  SettingsWriter(std::string path, SettingsFiles& files, EventProxy events, Clock& clock,
                 Receiver<SettingsWrite> queue)
      : path_(std::move(path)),
        files_(files),
        events_(std::move(events)),
        clock_(clock),
        queue_(std::move(queue)) {}

  // Sleeps without limit while nothing is pending, otherwise until earliest_. After a write at 0
  // s, changes at 0.2 s and 0.7 s overwrite each other in pending_, and the second one is written
  // at about 1 s.
  void run() {
    for (;;) {
      auto next =
          pending_ ? queue_.receive_for(earliest_ - clock_.now(), clock_) : queue_.receive();
      // Closed means that the sender is gone: what is pending is written regardless of the
      // interval, and the thread ends.
      if (!next.ok() && next.error() == RecvError::Closed) {
        write();
        return;
      }
      if (next.ok()) {
        const bool flushed = std::visit(Overloaded{[&](settings_write::Text& t) {
                                                     pending_ = std::move(t.text);
                                                     return false;
                                                   },
                                                   [&](settings_write::Now& now) {
                                                     write();
                                                     // Reported after the write, so whoever waits on
                                                     // `done` knows the attempt is over; it is reported
                                                     // even when nothing was pending.
                                                     report_done(now.done);
                                                     return true;
                                                   }},
                                        next.value());
        if (flushed) continue;
      }
      if (pending_ && clock_.now() >= earliest_) write();
    }
  }

 private:
  void write() {
    if (!pending_) return;
    const auto written = files_.replace(path_, *pending_);
    // The text is dropped even when the write failed. Nothing is lost in memory, and the next
    // change brings the whole document again.
    pending_.reset();
    earliest_ = clock_.now() + kSettingsWriteInterval;
    if (written.ok() || told_) return;
    // Never reset, so a later success does not lead to a second message.
    told_ = true;
    (void)events_.send(SettingsError{"Settings not saved: cannot write " + path_ + ": " +
                                     error_text(written.error()) +
                                     "; the workbench goes on with them in memory"});
  }

  std::string path_;
  SettingsFiles& files_;
  EventProxy events_;
  Clock& clock_;
  Receiver<SettingsWrite> queue_;
  std::optional<std::string> pending_;
  Clock::time_point earliest_{};
  bool told_ = false;
};

}  // namespace

// Merging {"a": null, "b": {"d": 3}} into {"a": 1, "b": {"c": 2}} gives {"b": {"c": 2, "d": 3}}.
// Arrays are replaced whole. `members` must not be part of `into`, which is changed while
// `members` is being iterated.
bool merge_settings(json& into, const json& members) {
  if (!members.is_object()) return false;
  if (!into.is_object()) into = json::object();
  bool changed = false;
  for (const auto& [name, value] : members.items()) {
    const auto there = into.find(name);
    if (value.is_null()) {
      if (there != into.end()) {
        into.erase(there);
        changed = true;
      }
    } else if (value.is_object() && there != into.end() && there->is_object()) {
      // The |= does not short-circuit, so nested objects are merged even after a change was found.
      changed |= merge_settings(*there, value);
    } else if (there == into.end() || *there != value) {
      json copy = value;
      // An object that is new here is merged too, so that its nulls go.
      if (copy.is_object()) {
        copy = json::object();
        merge_settings(copy, value);
      }
      into[name] = std::move(copy);
      changed = true;
    }
  }
  return changed;
}

// Takes either kind of slash, whichever comes last. "/b.csv" gives "/", keeping the root's slash.
std::string folder_of(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return {};
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

namespace {

const char* folder_member(FileFolder kind) {
  switch (kind) {
    case FileFolder::Recordings:
      return "recordings";
    case FileFolder::Captures:
      return "captures";
    case FileFolder::Exports:
      return "exports";
  }
  // Reached only by a value outside the enum; without a default case, compilers can warn about an
  // enumerator not handled above.
  return "recordings";
}

}  // namespace

// A missing member or one of the wrong type gives empty, since the file may have been edited by
// hand. Whether the folder still exists is not checked.
std::string remembered_folder(const json& settings, FileFolder kind) {
  const auto files = settings.find("files");
  if (files == settings.end() || !files->is_object()) return {};
  const auto folder = files->find(folder_member(kind));
  return folder != files->end() && folder->is_string() ? folder->get<std::string>() : std::string();
}

json folder_setting(FileFolder kind, const std::string& chosen_path) {
  const std::string folder = folder_of(chosen_path);
  // Merging an empty object changes nothing, so a bare name causes no write and the remembered
  // folder stays.
  if (folder.empty()) return json::object();
  return {{"files", {{folder_member(kind), folder}}}};
}

SettingsStore::SettingsStore(std::string path, SettingsFiles& files, EventProxy events,
                             Clock& clock)
    : path_(std::move(path)), files_(files) {
  // Must come before the thread starts, so that reading and setting aside never overlap with a
  // write.
  load();
  auto [sender, receiver] = make_queue<SettingsWrite>();
  writer_ = std::move(sender);
  thread_ = std::thread([writer = std::make_shared<SettingsWriter>(path_, files_, std::move(events),
                                                                   clock, std::move(receiver))] {
    set_current_thread_name("settings-writer");
    writer->run();
  });
}

SettingsStore::~SettingsStore() {
  // Dropping the sender closes the queue, which makes run write and return; joining first would
  // wait forever.
  writer_ = {};
  if (thread_.joinable()) thread_.join();
}

void SettingsStore::load() {
  const SettingsRead read = files_.read(path_);
  switch (read.outcome) {
    case SettingsRead::Outcome::Missing:
      return;
    case SettingsRead::Outcome::Failed:
      set_aside("could not be read: " + error_text(read.error));
      return;
    case SettingsRead::Outcome::Read:
      break;
  }
  // The page's own rules for JSON: no member twice, nesting within bounds.
  json parsed = is_acceptable_json(read.text) ? json::parse(read.text, nullptr, false)
                                              : json(json::value_t::discarded);
  // Text refused by is_acceptable_json and text that fails to parse both end up discarded, as
  // parse is told not to throw.
  if (parsed.is_discarded()) {
    set_aside("is not valid JSON");
  } else if (!parsed.is_object()) {
    set_aside("does not hold a JSON object");
  } else {
    values_ = std::move(parsed);
    follow_stable_port(values_, files_);
  }
}

void SettingsStore::set_aside(const std::string& why) {
  const std::string bad = path_ + ".bad";
  const auto moved = files_.set_aside(path_, bad);
  // Kept here rather than sent, until announcement puts it before the settings.
  load_error_ = "Settings file " + path_ + " " + why + ": the defaults are used, and the file " +
                (moved.ok() ? "is kept as " + bad
                            : "could not be kept as " + bad + ": " + error_text(moved.error()));
}

void SettingsStore::merge(const json& members) {
  const std::string port_before = serial_text(values_, "port");
  if (!merge_settings(values_, members)) return;
  // Done before the text is made, so that the port and its stable name reach the disk in the same
  // write. Looking only when the port changed spares other merges the search for a link.
  if (serial_text(values_, "port") != port_before) note_stable_port(values_, files_);
  (void)writer_.send(settings_write::Text{file_text(values_)});
}

std::vector<AppEvent> SettingsStore::announcement() {
  std::vector<AppEvent> events;
  // The exchange empties load_error_, so a second call returns the settings alone.
  if (load_error_) events.emplace_back(SettingsError{*std::exchange(load_error_, std::nullopt)});
  events.emplace_back(
      UserSettings{JsonText{values_.dump(-1, ' ', false, json::error_handler_t::replace)}});
  return events;
}

void SettingsStore::flush(const std::shared_ptr<Completion>& done) const {
  // When the queue no longer takes the request, `done` is reported here, or its waiter would get
  // no answer.
  if (!writer_.send(settings_write::Now{done})) report_done(done);
}

}  // namespace lumerith
