#include "host/file_recorder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "support/event_recorder.h"

namespace lumerith {
namespace {

using testing::EventRecorder;
using namespace std::chrono_literals;
using namespace std::string_literals;

// One file as the fake file system keeps it.
struct FakeFileState {
  std::mutex mutex;
  std::string content;
  std::size_t synced = 0;  // bytes that would survive a power loss
  bool closed = false;
  std::size_t room = std::string::npos;  // bytes the device takes before it is full
};

// A disk that stops answering: calls wait here until it is opened again.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool shut = false;
  int inside = 0;  // calls waiting at it, or still on their way out

  // A call on its way through, from waiting at the gate to its end.
  class Passage {
   public:
    explicit Passage(Gate* gate) : gate_(gate) {
      if (gate_) gate_->pass();
    }
    ~Passage() {
      if (gate_) gate_->left();
    }
    Passage(const Passage&) = delete;
    Passage& operator=(const Passage&) = delete;

   private:
    Gate* gate_;
  };

  void pass() {
    std::unique_lock lock(mutex);
    ++inside;
    changed.wait(lock, [&] { return !shut; });
  }
  void left() {
    std::lock_guard lock(mutex);
    --inside;
    changed.notify_all();
  }
  void set(bool closed) {
    std::lock_guard lock(mutex);
    shut = closed;
    changed.notify_all();
  }
  // Opens it and waits until every call that waited has left, so that nothing
  // runs on once the test is over.
  void open_and_drain() {
    std::unique_lock lock(mutex);
    shut = false;
    changed.notify_all();
    changed.wait(lock, [&] { return inside == 0; });
  }
};

class FakeFile final : public RecordFile {
 public:
  FakeFile(std::shared_ptr<FakeFileState> state, std::shared_ptr<Gate> gate)
      : state_(std::move(state)), gate_(std::move(gate)) {}
  Written write(std::string_view bytes) override {
    const Gate::Passage passage(gate_.get());
    std::lock_guard lock(state_->mutex);
    const std::size_t left = state_->room - std::min(state_->room, state_->content.size());
    const std::size_t taken = std::min(left, bytes.size());
    state_->content.append(bytes.substr(0, taken));
    Written written{taken, {}};
    if (taken < bytes.size()) {
      written.status = Status<FileError>::failure({"No space left on device", ENOSPC});
    }
    return written;
  }
  Status<FileError> sync() override {
    std::lock_guard lock(state_->mutex);
    state_->synced = state_->content.size();
    return {};
  }
  Status<FileError> close() override {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    return {};
  }

 private:
  std::shared_ptr<FakeFileState> state_;
  std::shared_ptr<Gate> gate_;
};

class FakeFileSystem final : public FileSystem {
 public:
  // A path under /locked/ may not be created.
  Result<OpenedFile, FileError> create(const std::string& path) override {
    if (path.starts_with("/locked/")) {
      return Result<OpenedFile, FileError>::failure({"Permission denied", EACCES});
    }
    // Left only once this is done with, so that a test can wait for it.
    const Gate::Passage passage(path.starts_with("/stuck/") ? opening_gate.get() : nullptr);
    std::lock_guard lock(mutex_);
    auto& state = files_[path];
    const std::size_t room = state ? state->room : std::string::npos;
    state = std::make_shared<FakeFileState>();
    state->room = room;
    return OpenedFile{std::make_unique<FakeFile>(state, writing_gate), path};
  }
  // A path relative to "/home".
  std::string absolute(const std::string& path) const override {
    return path.starts_with("/") ? path : "/home/" + path;
  }
  // Shut: writes wait at it. Opens of paths under /stuck/ wait at the other.
  std::shared_ptr<Gate> writing_gate = std::make_shared<Gate>();
  std::shared_ptr<Gate> opening_gate = std::make_shared<Gate>();
  // Sets up a device that takes `room` bytes before the file is created.
  void full_after(const std::string& path, std::size_t room) {
    std::lock_guard lock(mutex_);
    files_[path] = std::make_shared<FakeFileState>();
    files_[path]->room = room;
  }
  std::shared_ptr<FakeFileState> file(const std::string& path) {
    std::lock_guard lock(mutex_);
    return files_[path];
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<FakeFileState>> files_;
};

// The recorder fed as the UI thread feeds it, with the writers on their
// threads: what they post goes through the recorder too, as every event does,
// and `page` is what the page is given, in order.
class Rig {
 public:
  explicit Rig(FileRecorder::AskPath ask = {}, FileLimits limits = {})
      : sink_(std::make_shared<EventRecorder>()),
        files_(
            EventProxy(sink_), fs_, [this](const AppEvent& e) { page.push_back(e); },
            std::move(ask), limits) {}
  ~Rig() {
    fs_.writing_gate->open_and_drain();
    fs_.opening_gate->open_and_drain();
    end();
  }

  FakeFileSystem& fs() { return fs_; }
  FileRecorder& files() { return files_; }

  // An event on its way to the page.
  void take(const AppEvent& event) {
    if (!files_.take(event)) page.push_back(event);
  }
  void command(const AppEvent& event) { EXPECT_TRUE(files_.take(event)) << event_name(event); }

  // Passes what the writers posted through the recorder until the named event has.
  void pass_until(const std::string& name) {
    ASSERT_TRUE(sink_->wait_until(testing::has_named(name, passed_)))
        << name << " after " << ::testing::PrintToString(sink_->names());
    for (;;) {
      const auto events = sink_->events(passed_);
      for (const auto& event : events) {
        ++passed_;
        take(event);
        if (event_name(event) == name) return;
      }
    }
  }
  // Passes the next `count` events the writers post through the recorder.
  void pass(std::size_t count) {
    const std::size_t until = passed_ + count;
    ASSERT_TRUE(sink_->wait_until([&](const auto& events) { return events.size() >= until; }));
    for (const auto& event : sink_->events(passed_)) {
      if (passed_ == until) break;
      ++passed_;
      take(event);
    }
  }
  // The ending; true when every file was done within `bound`.
  bool end(std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    auto done = std::make_shared<Completion>(1);
    files_.close_all(done);
    return done->wait_until(system_clock().now() + bound);
  }
  // What the page was given, by name: frames by their text.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : page) {
      const auto* f = std::get_if<BleFrame>(&e);
      out.push_back(f ? f->raw : event_name(e));
    }
    return out;
  }
  template <class E>
  std::vector<E> only() const {
    return testing::only<E>(page);
  }
  std::vector<AppEvent> page;

 private:
  FakeFileSystem fs_;
  std::shared_ptr<EventRecorder> sink_;
  FileRecorder files_;
  std::size_t passed_ = 0;
};

Measurement volts(double v) { return {"voltage", v, "", "V", false, 0}; }
BleFrame frame(const std::string& raw, std::vector<Measurement> parsed) {
  return BleFrame{raw, "10:11:12.131", std::move(parsed),
                  EventInstant{std::chrono::milliseconds(1798708272131)}};
}

// The lines of a file after its header, without the time before the first comma.
std::vector<std::string> rows_of(const std::string& content, const std::string& header) {
  EXPECT_TRUE(content.starts_with(header)) << content;
  std::vector<std::string> rows;
  std::size_t pos = header.size();
  while (pos < content.size()) {
    const std::size_t end = content.find('\n', pos);
    const std::string line = content.substr(pos, end - pos + 1);
    rows.push_back(
        line.substr(line.find(',') == std::string::npos ? line.find(' ') + 1 : line.find(',') + 1));
    pos = end == std::string::npos ? content.size() : end + 1;
  }
  return rows;
}

// The file's content once it is closed.
std::string closed_content(FakeFileSystem& fs, const std::string& path) {
  const auto file = fs.file(path);
  std::lock_guard lock(file->mutex);
  EXPECT_TRUE(file->closed) << path;
  EXPECT_EQ(file->synced, file->content.size()) << path;
  return file->content;
}

TEST(FileRecorder, AFileHoldsWhatThePageWasGivenBetweenItsStartedAndItsStopped) {
  Rig rig;
  rig.command(FileStop{FileKind::Recording});  // nothing to stop: ignored
  rig.take(frame("V: 1 V", {volts(1)}));       // before the start: no row
  rig.command(FileStart{FileKind::Recording, "r.csv"});
  rig.take(frame("V: 1.5 V", {volts(1.5)}));  // the page has not seen the start: no row
  rig.pass_until("recording_started");
  rig.take(frame("V: 2 V, V: 3 V", {volts(2), volts(3)}));
  rig.take(frame("no reading", {}));
  rig.take(frame("V: 4 V", {volts(4)}));
  rig.command(FileStop{FileKind::Recording});
  rig.command(FileStop{FileKind::Recording});  // already stopped: ignored
  rig.take(frame("V: 5 V", {volts(5)}));       // after the stop: no row
  ASSERT_TRUE(rig.end());

  // The stop is reported where it was asked for, before the frame after it.
  EXPECT_EQ(rig.names(),
            (std::vector<std::string>{"V: 1 V", "V: 1.5 V", "recording_started", "V: 2 V, V: 3 V",
                                      "no reading", "V: 4 V", "recording_stopped", "V: 5 V"}));
  const auto stopped = rig.only<RecordingStopped>();
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0].path, "/home/r.csv");
  EXPECT_EQ(stopped[0].rows, 3u);
  EXPECT_EQ(rows_of(closed_content(rig.fs(), "/home/r.csv"), std::string(kReadingsHeader)),
            (std::vector<std::string>{"ble,voltage,2.0,V,false,\"V: 2 V, V: 3 V\"\r\n",
                                      "ble,voltage,3.0,V,false,\"V: 2 V, V: 3 V\"\r\n",
                                      "ble,voltage,4.0,V,false,V: 4 V\r\n"}));
}

TEST(FileRecorder, ASecondStartStopsTheFirstAndTheEndingStopsEveryFileInItsPlace) {
  Rig rig;
  rig.command(FileStart{FileKind::Recording, "/a.csv"});
  rig.command(FileStart{FileKind::Capture, "/c.log"});
  rig.pass_until("capture_started");
  rig.take(frame("V: 1 V", {volts(1)}));
  rig.command(FileStart{FileKind::Recording, "/b.csv"});
  rig.take(frame("V: 2 V", {volts(2)}));  // between the files: in neither
  rig.pass_until("recording_started");
  rig.take(frame("V: 3 V", {volts(3)}));
  ASSERT_TRUE(rig.end());
  rig.take(frame("V: 4 V", {volts(4)}));                     // after the ending: in no file
  rig.command(FileStart{FileKind::Recording, "/late.csv"});  // the program is ending

  EXPECT_EQ(rig.names(),
            (std::vector<std::string>{"recording_started", "capture_started", "V: 1 V",
                                      "recording_stopped", "V: 2 V", "recording_started", "V: 3 V",
                                      "recording_stopped", "capture_stopped", "V: 4 V"}));
  const auto stopped = rig.only<RecordingStopped>();
  ASSERT_EQ(stopped.size(), 2u);
  EXPECT_EQ(stopped[0].path + " " + std::to_string(stopped[0].rows), "/a.csv 1");
  EXPECT_EQ(stopped[1].path + " " + std::to_string(stopped[1].rows), "/b.csv 1");
  EXPECT_EQ(rig.only<CaptureStopped>()[0].rows, 7u);
  for (const char* path : {"/a.csv", "/b.csv"}) {
    EXPECT_EQ(rows_of(closed_content(rig.fs(), path), std::string(kReadingsHeader)).size(), 1u);
  }
  EXPECT_EQ(rows_of(closed_content(rig.fs(), "/c.log"), ""),
            (std::vector<std::string>{"BLE SYS Capturing console traffic to /c.log\n",
                                      "BLE RX V: 1 V\n", "BLE SYS Recorded 1 row to /a.csv\n",
                                      "BLE RX V: 2 V\n", "BLE SYS Recording readings to /b.csv\n",
                                      "BLE RX V: 3 V\n", "BLE SYS Recorded 1 row to /b.csv\n"}));
}

TEST(FileRecorder, AFileStoppedBeforeThePageSawItStartIsReportedStoppedRightAfterItsStart) {
  Rig rig;
  rig.command(FileStart{FileKind::Capture, "/c1.log"});
  rig.command(FileStop{FileKind::Capture});
  rig.take(frame("V: 1 V", {volts(1)}));
  rig.command(FileStart{FileKind::Capture, "/c2.log"});
  rig.pass_until("capture_started");
  rig.pass_until("capture_started");
  rig.take(frame("V: 2 V", {volts(2)}));
  ASSERT_TRUE(rig.end());

  EXPECT_EQ(rig.names(),
            (std::vector<std::string>{"V: 1 V", "capture_started", "capture_stopped",
                                      "capture_started", "V: 2 V", "capture_stopped"}));
  const auto started = rig.only<CaptureStarted>();
  EXPECT_EQ(started[0].path + " " + started[1].path, "/c1.log /c2.log");
  const auto stopped = rig.only<CaptureStopped>();
  EXPECT_EQ(stopped[0].path + " " + std::to_string(stopped[0].rows), "/c1.log 0");
  EXPECT_EQ(stopped[1].path + " " + std::to_string(stopped[1].rows), "/c2.log 2");
  EXPECT_EQ(closed_content(rig.fs(), "/c1.log"), "");
}

TEST(FileRecorder, AFullDeviceStopsOnlyItsFileWithTheCauseAndTheRowsWritten) {
  Rig rig;
  const std::string row = "2026-12-31T10:11:12.131+01:00,ble,voltage,1.0,V,false,V: 1 V\r\n";
  rig.fs().full_after("/full.csv", kReadingsHeader.size() + row.size() + 5);
  rig.command(FileStart{FileKind::Capture, "/c.log"});
  rig.command(FileStart{FileKind::Recording, "/full.csv"});
  rig.pass_until("recording_started");
  for (int i = 0; i < 3; ++i) rig.take(frame("V: 1 V", {volts(1)}));
  rig.pass_until("recording_stopped");
  rig.take(frame("V: 1 V", {volts(1)}));
  rig.command(FileStop{FileKind::Capture});

  EXPECT_EQ(rig.names(), (std::vector<std::string>{
                             "capture_started", "recording_started", "V: 1 V", "V: 1 V", "V: 1 V",
                             "recording_error", "recording_stopped", "V: 1 V", "capture_stopped"}));
  EXPECT_EQ(rig.only<RecordingError>()[0].message,
            "Recording stopped: /full.csv: No space left on device (Error 28)");
  EXPECT_EQ(rig.only<RecordingStopped>()[0].rows, 1u);
  // Four frames, and the rows the page makes of the capture and the recording.
  EXPECT_EQ(rig.only<CaptureStopped>()[0].rows, 8u);
}

TEST(FileRecorder, AFileThatCannotStartSaysWhyAndNothingElse) {
  std::vector<std::string> asked;
  std::function<void(std::string)> answer;
  Rig rig([&](FileKind, const std::string& name, std::function<void(std::string)> chosen) {
    asked.push_back(name);
    answer = std::move(chosen);
  });
  rig.command(FileStart{FileKind::Recording, "/locked/r.csv"});
  rig.command(FileStart{FileKind::Recording, "a\0b.csv"s});
  rig.command(FileStart{FileKind::Capture, ""});
  rig.pass(3);
  const auto errors = rig.only<RecordingError>();
  EXPECT_EQ(errors[0].message,
            "Recording not started: /locked/r.csv: Permission denied (Error 13)");
  EXPECT_EQ(errors[1].message,
            "Recording not started: /home/a\\0b.csv: the path holds a NUL character");
  EXPECT_EQ(rig.only<CaptureError>()[0].message, "Capture not started: no path given");

  // Without a path the user is asked; a cancelled dialog never answers.
  rig.command(FileStart{FileKind::Capture, std::nullopt});
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(std::regex_match(asked[0], std::regex(R"(lumerith-console-\d{8}-\d{6}\.log)")))
      << asked[0];
  answer("/chosen.log");
  rig.pass_until("capture_started");

  // Where nobody can be asked, a start without a path is an error of its own.
  Rig no_dialog;
  no_dialog.command(FileStart{FileKind::Recording, std::nullopt});
  no_dialog.pass_until("recording_error");
  EXPECT_EQ(no_dialog.only<RecordingError>()[0].message, "Recording not started: no path given");
}

// A disk that stops answering holds nothing but its own file: the file is
// given up with an error at the bound, the other file and later files go on,
// and the ending ends.
TEST(FileRecorder, ADiskThatStopsAnsweringGivesUpItsFileAtTheBound) {
  FileLimits limits;
  limits.open = 50ms;
  limits.write = 100ms;
  Rig rig({}, limits);
  rig.command(FileStart{FileKind::Recording, "/stuck/r.csv"});
  rig.pass_until("recording_started");
  rig.fs().opening_gate->set(true);
  rig.command(FileStart{FileKind::Capture, "/stuck/c.log"});
  rig.pass_until("capture_error");
  EXPECT_EQ(rig.only<CaptureError>()[0].message,
            "Capture not started: /stuck/c.log: the disk did not answer within 50 ms");

  rig.fs().writing_gate->set(true);  // its next write hangs
  rig.take(frame("V: 1 V", {volts(1)}));
  rig.pass_until("recording_stopped");
  EXPECT_EQ(rig.only<RecordingError>()[0].message,
            "Recording stopped: /stuck/r.csv: the disk did not answer within 100 ms");
  EXPECT_EQ(rig.only<RecordingStopped>()[0].rows, 0u);

  // The next file waits on no one; the ending does not wait for the stuck ones.
  rig.fs().opening_gate->set(false);
  rig.command(FileStart{FileKind::Capture, "/c.log"});
  rig.pass_until("capture_started");
  EXPECT_TRUE(rig.end(2s));
}

// Rows that would wait for the disk beyond the bound are left out, and the
// page is told: once when it starts, and how many at the stop, whose count is
// what the file holds.
TEST(FileRecorder, RowsBeyondTheQueueBoundAreLeftOutAndCounted) {
  FileLimits limits;
  limits.queued_bytes = 4 * 1024;
  Rig rig({}, limits);
  rig.command(FileStart{FileKind::Recording, "/slow.csv"});
  rig.pass_until("recording_started");
  rig.fs().writing_gate->set(true);
  for (int i = 0; i < 200; ++i) rig.take(frame("V: 1 V", {volts(1)}));
  rig.command(FileStop{FileKind::Recording});
  rig.fs().writing_gate->set(false);
  ASSERT_TRUE(rig.end());

  const auto errors = rig.only<RecordingError>();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].message,
            "Recording is losing rows: /slow.csv: the disk does not keep up; rows are left out "
            "until it does");
  const auto stopped = rig.only<RecordingStopped>();
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_GT(stopped[0].rows, 0u);
  EXPECT_LT(stopped[0].rows, 200u);
  EXPECT_EQ(errors[1].message,
            "Recording stopped: /slow.csv: " + std::to_string(200 - stopped[0].rows) +
                " rows were left out while the disk did not keep up");
  EXPECT_EQ(rows_of(closed_content(rig.fs(), "/slow.csv"), std::string(kReadingsHeader)).size(),
            stopped[0].rows);
}

}  // namespace
}  // namespace lumerith
