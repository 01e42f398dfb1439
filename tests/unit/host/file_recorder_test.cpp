#include "host/file_recorder.h"

#include <gtest/gtest.h>

#include <cerrno>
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

// One file as the fake file system keeps it.
struct FakeFileState {
  std::mutex mutex;
  std::string content;
  std::size_t synced = 0;  // bytes that would survive a power loss
  bool closed = false;
  std::size_t room = std::string::npos;  // bytes the device takes before it is full
};

class FakeFile final : public RecordFile {
 public:
  explicit FakeFile(std::shared_ptr<FakeFileState> state) : state_(std::move(state)) {}
  Written write(std::string_view bytes) override {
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
};

class FakeFileSystem final : public FileSystem {
 public:
  // A path under /locked/ may not be created.
  Result<OpenedFile, FileError> create(const std::string& path) override {
    if (path.starts_with("/locked/")) {
      return Result<OpenedFile, FileError>::failure({"Permission denied", EACCES});
    }
    std::lock_guard lock(mutex_);
    auto& state = files_[path];
    const std::size_t room = state ? state->room : std::string::npos;
    state = std::make_shared<FakeFileState>();
    state->room = room;
    return OpenedFile{std::make_unique<FakeFile>(state), path};
  }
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

// The recorder fed as the UI thread feeds it, with the writer on its thread:
// what the writer posts goes through the recorder too, as every event does.
class Rig {
 public:
  explicit Rig(FileRecorder::AskPath ask = {})
      : sink_(std::make_shared<EventRecorder>()),
        files_(EventProxy(sink_), start_file_writer(EventProxy(sink_), fs_), std::move(ask)) {}

  FakeFileSystem& fs() { return fs_; }
  FileRecorder& files() { return files_; }

  void take(const AppEvent& event) { EXPECT_FALSE(files_.take(event)) << event_name(event); }
  void command(const AppEvent& event) { EXPECT_TRUE(files_.take(event)) << event_name(event); }

  // Passes what was posted through the recorder until the named event has.
  void pass_until(const std::string& name) {
    ASSERT_TRUE(sink_->wait_until(testing::has_named(name, passed_)))
        << name << " after " << ::testing::PrintToString(sink_->names());
    for (;;) {
      const auto events = sink_->events(passed_);
      for (const auto& event : events) {
        ++passed_;
        files_.take(event);
        if (event_name(event) == name) return;
      }
    }
  }
  std::vector<AppEvent> events() const { return sink_->events(); }
  std::vector<std::string> names() const { return sink_->names(); }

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

TEST(FileRecorder, RowsBeginWhereThePageSeesTheStartAndTheFileIsSyncedAndClosedAtTheStop) {
  Rig rig;
  rig.command(FileStop{FileKind::Recording});  // nothing to stop: ignored
  rig.take(frame("V: 1 V", {volts(1)}));       // before the start: no row
  rig.command(FileStart{FileKind::Recording, "/r.csv"});
  rig.pass_until("recording_started");
  rig.take(frame("V: 2 V, V: 3 V", {volts(2), volts(3)}));
  rig.take(frame("no reading", {}));
  rig.take(frame("V: 4 V", {volts(4)}));
  rig.command(FileStop{FileKind::Recording});
  rig.command(FileStop{FileKind::Recording});  // already stopped: ignored
  rig.take(frame("V: 5 V", {volts(5)}));       // after the stop: no row
  rig.pass_until("recording_stopped");

  EXPECT_EQ(rig.names(), (std::vector<std::string>{"recording_started", "recording_stopped"}));
  const auto stopped = testing::only<RecordingStopped>(rig.events());
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0].path, "/r.csv");
  EXPECT_EQ(stopped[0].rows, 3u);
  const auto file = rig.fs().file("/r.csv");
  std::lock_guard lock(file->mutex);
  EXPECT_EQ(rows_of(file->content, std::string(kReadingsHeader)),
            (std::vector<std::string>{"ble,voltage,2.0,V,false,\"V: 2 V, V: 3 V\"\r\n",
                                      "ble,voltage,3.0,V,false,\"V: 2 V, V: 3 V\"\r\n",
                                      "ble,voltage,4.0,V,false,V: 4 V\r\n"}));
  EXPECT_EQ(file->synced, file->content.size());
  EXPECT_TRUE(file->closed);
}

TEST(FileRecorder, ASecondStartStopsTheFirstAndTheEndingClosesEveryFile) {
  Rig rig;
  rig.command(FileStart{FileKind::Recording, "/a.csv"});
  rig.command(FileStart{FileKind::Capture, "/c.log"});
  rig.pass_until("capture_started");
  rig.take(frame("V: 1 V", {volts(1)}));
  rig.command(FileStart{FileKind::Recording, "/b.csv"});
  rig.take(frame("V: 2 V", {volts(2)}));  // between the files: in neither
  rig.pass_until("recording_started");
  rig.take(frame("V: 3 V", {volts(3)}));
  auto done = std::make_shared<Completion>(1);
  rig.files().close_all(done);
  ASSERT_TRUE(done->wait_until(system_clock().now() + std::chrono::seconds(10)));
  rig.command(FileStart{FileKind::Recording, "/late.csv"});  // the program is ending

  EXPECT_EQ(rig.names(), (std::vector<std::string>{"recording_started", "capture_started",
                                                   "recording_stopped", "recording_started",
                                                   "recording_stopped", "capture_stopped"}));
  const auto stopped = testing::only<RecordingStopped>(rig.events());
  ASSERT_EQ(stopped.size(), 2u);
  EXPECT_EQ(stopped[0].path + " " + std::to_string(stopped[0].rows), "/a.csv 1");
  EXPECT_EQ(stopped[1].path + " " + std::to_string(stopped[1].rows), "/b.csv 1");
  EXPECT_EQ(testing::only<CaptureStopped>(rig.events())[0].rows, 6u);
  for (const char* path : {"/a.csv", "/b.csv", "/c.log"}) {
    const auto file = rig.fs().file(path);
    std::lock_guard lock(file->mutex);
    EXPECT_TRUE(file->closed) << path;
    EXPECT_EQ(file->synced, file->content.size()) << path;
  }
  EXPECT_EQ(rows_of(rig.fs().file("/c.log")->content, ""),
            (std::vector<std::string>{
                "BLE SYS Capturing console traffic to /c.log\n", "BLE RX V: 1 V\n",
                "BLE RX V: 2 V\n", "BLE SYS Recorded 1 row to /a.csv\n",
                "BLE SYS Recording readings to /b.csv\n", "BLE RX V: 3 V\n"}));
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
  rig.pass_until("capture_stopped");

  EXPECT_EQ(rig.names(),
            (std::vector<std::string>{"capture_started", "recording_started", "recording_error",
                                      "recording_stopped", "capture_stopped"}));
  EXPECT_EQ(testing::only<RecordingError>(rig.events())[0].message,
            "Recording stopped: /full.csv: No space left on device (Error 28)");
  EXPECT_EQ(testing::only<RecordingStopped>(rig.events())[0].rows, 1u);
  // Four frames, and the rows the page makes of the capture and the recording.
  EXPECT_EQ(testing::only<CaptureStopped>(rig.events())[0].rows, 8u);
}

TEST(FileRecorder, AFileThatCannotStartSaysWhyAndNothingElse) {
  std::vector<std::string> asked;
  std::function<void(std::string)> answer;
  Rig rig([&](FileKind, const std::string& name, std::function<void(std::string)> chosen) {
    asked.push_back(name);
    answer = std::move(chosen);
  });
  rig.command(FileStart{FileKind::Recording, "/locked/r.csv"});
  rig.pass_until("recording_error");
  EXPECT_EQ(testing::only<RecordingError>(rig.events())[0].message,
            "Recording not started: /locked/r.csv: Permission denied (Error 13)");

  // Without a path the user is asked; a cancelled dialog never answers.
  rig.command(FileStart{FileKind::Capture, std::nullopt});
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(std::regex_match(asked[0], std::regex(R"(lumerith-console-\d{8}-\d{6}\.log)")))
      << asked[0];
  answer("/chosen.log");
  rig.pass_until("capture_started");
  EXPECT_EQ(rig.names(), (std::vector<std::string>{"recording_error", "capture_started"}));

  // Where nobody can be asked, a start without a path is an error of its own.
  Rig no_dialog;
  no_dialog.command(FileStart{FileKind::Recording, std::nullopt});
  no_dialog.pass_until("recording_error");
  EXPECT_EQ(testing::only<RecordingError>(no_dialog.events())[0].message,
            "Recording not started: no path given");
}

}  // namespace
}  // namespace lumerith
