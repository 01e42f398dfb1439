/*
 * Runs SettingsStore against in-memory files, a fake clock and a recording sink, so that loading,
 * merging, paced writes and failures can be seen without touching a disk. A store loads its file
 * when it is made, takes changes through merge and writes them at its own pace; after a merge the
 * tests call flush before they look at the files or the reported events. Load problems are
 * collected from announcement instead. The free functions for merging and for remembered folders
 * are tested directly on JSON values.
 */
#include "host/settings_store.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "memory_settings_files.h"
#include "recording_sink.h"
#include "support/fake_clock.h"

namespace lumerith {
namespace {

using nlohmann::json;
using testing::FakeClock;
using testing::MemoryFiles;
using testing::RecordingSink;

constexpr const char* kPath = "/config/lumerith-workbench/settings.json";

// Waits for the store to report the single completion done, for at most five seconds on
// system_clock() and not on the test's fake clock. When ASSERT_TRUE fails it leaves just this
// helper; the calling test goes on.
void flush(const SettingsStore& store) {
  auto done = std::make_shared<Completion>(1);
  store.flush(done);
  ASSERT_TRUE(done->wait_until(system_clock().now() + std::chrono::seconds(5)));
}

TEST(SettingsStore, MergeGoesIntoObjectsKeepsWhatItDoesNotNameAndNullRemoves) {
  struct Case {
    const char* stored;
    const char* members;
    const char* merged;
    bool changed;
  } cases[] = {
      {R"({})", R"({"serial":{"baud":9600}})", R"({"serial":{"baud":9600}})", true},
      {R"({"serial":{"baud":9600,"newer":[1]},"other":true})", R"({"serial":{"baud":115200}})",
       R"({"serial":{"baud":115200,"newer":[1]},"other":true})", true},
      {R"({"a":{"b":{"c":1,"d":2}}})", R"({"a":{"b":{"c":3}}})", R"({"a":{"b":{"c":3,"d":2}}})",
       true},
      {R"({"a":{"b":1}})", R"({"a":5})", R"({"a":5})", true},
      {R"({"a":5})", R"({"a":{"b":1,"c":null}})", R"({"a":{"b":1}})", true},
      {R"({"a":[1,2]})", R"({"a":[3]})", R"({"a":[3]})", true},
      {R"({"a":1,"b":2})", R"({"a":null})", R"({"b":2})", true},
      {R"({"a":{"b":1}})", R"({"a":{"b":1}})", R"({"a":{"b":1}})", false},
      {R"({"a":1})", R"({"z":null})", R"({"a":1})", false},
      {R"({"a":1})", R"([1])", R"({"a":1})", false},
  };
  for (const Case& c : cases) {
    // The merge happens in place and returns whether stored changed. Merging {"b":1,"c":null} over
    // the number 5 gives {"b":1}: a null is dropped even inside a newly made object. Removing a
    // member that is not there, or merging something other than an object, counts as no change.
    json stored = json::parse(c.stored);
    EXPECT_EQ(merge_settings(stored, json::parse(c.members)), c.changed) << c.members;
    EXPECT_EQ(stored, json::parse(c.merged)) << c.stored << " + " << c.members;
  }
}

TEST(SettingsStore, WritesAtMostOncePerIntervalAndTheNewestWins) {
  FakeClock clock;
  MemoryFiles files(clock);
  auto sink = std::make_shared<RecordingSink>();
  SettingsStore store(kPath, files, EventProxy(sink), clock);
  const auto started = clock.now();
  for (int i = 0; i < 20; ++i) store.merge({{"layout", {{"col", i}}}, {"kept", true}});
  flush(store);
  const auto writes = files.written();
  ASSERT_FALSE(writes.empty());
  // The first change is written at once; every later write waits its turn,
  // but for the flush's, which writes what is left at once.
  EXPECT_EQ(writes.front().at, started);
  EXPECT_EQ(writes.front().values["layout"]["col"], 0);
  // The bound stops before the last write, the flush's; adding to i avoids subtracting from an
  // unsigned size.
  for (std::size_t i = 1; i + 1 < writes.size(); ++i) {
    EXPECT_GE(writes[i].at - writes[i - 1].at, kSettingsWriteInterval) << i;
  }
  EXPECT_EQ(writes.back().values, json::parse(R"({"layout":{"col":19},"kept":true})"));
  EXPECT_EQ(json::parse(files.files[kPath]), writes.back().values);
  EXPECT_TRUE(sink->events().empty());
}

// A file the settings cannot come from gives the defaults and is kept aside,
// said once, before the settings; a member of the wrong type is no fault of
// the file: the page sets it right.
TEST(SettingsStore, AFileThatCannotBeUsedIsKeptAsBadAndSaidOnce) {
  struct Case {
    const char* name;
    std::optional<std::string> text;  // none: unreadable
    std::string says;
  } cases[] = {
      {"not JSON", "{\"serial\":", "is not valid JSON"},
      {"a member twice", R"({"a":1,"a":2})", "is not valid JSON"},
      {"too deep", std::string(70, '[') + std::string(70, ']'), "is not valid JSON"},
      {"an array", "[1,2]", "does not hold a JSON object"},
      {"a string", "\"settings\"", "does not hold a JSON object"},
      {"unreadable", std::nullopt, "could not be read: Permission denied (Error 13)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    MemoryFiles files(clock);
    // The unreadable row gets text too, to show that the file is moved aside with its content
    // intact even though it could not be read.
    files.files[kPath] = c.text.value_or("{\"kept\":1}");
    if (!c.text) files.unreadable.insert(kPath);
    SettingsStore store(kPath, files, EventProxy(std::make_shared<RecordingSink>()), clock);
    EXPECT_EQ(store.values(), json::object());
    EXPECT_EQ(files.files.count(kPath), 0u);
    EXPECT_EQ(files.files[std::string(kPath) + ".bad"], c.text.value_or("{\"kept\":1}"));
    auto told = store.announcement();
    ASSERT_EQ(told.size(), 2u);
    const auto* error = std::get_if<SettingsError>(&told[0]);
    ASSERT_NE(error, nullptr);
    EXPECT_NE(error->message.find(kPath), std::string::npos) << error->message;
    EXPECT_NE(error->message.find(c.says), std::string::npos) << error->message;
    EXPECT_NE(error->message.find("kept as " + std::string(kPath) + ".bad"), std::string::npos)
        << error->message;
    EXPECT_EQ(std::get<UserSettings>(told[1]).settings.text, "{}");
    // The error went out with the first call and is not repeated; the settings come with both.
    told = store.announcement();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<UserSettings>(told[0]));
  }
  FakeClock clock;
  MemoryFiles files(clock);
  // A text for baud and an array for window are still valid JSON inside an object, so the values
  // load unaltered and the single announcement is the settings.
  files.files[kPath] = R"({"serial":{"baud":"fast","port":"/dev/ttyS1"},"window":[]})";
  SettingsStore store(kPath, files, EventProxy(std::make_shared<RecordingSink>()), clock);
  EXPECT_EQ(store.values(), json::parse(files.files[kPath]));
  EXPECT_EQ(store.announcement().size(), 1u);
}

TEST(SettingsStore, AFileThatCannotBeWrittenIsSaidOnceAndTheSettingsStay) {
  FakeClock clock;
  MemoryFiles files(clock);
  files.refuse_writes = true;
  auto sink = std::make_shared<RecordingSink>();
  SettingsStore store(kPath, files, EventProxy(sink), clock);
  store.merge({{"a", 1}});
  flush(store);
  // This write is refused as well, but the list compared below has room for one report.
  store.merge({{"b", 2}});
  flush(store);
  EXPECT_EQ(
      sink->events(),
      std::vector<std::string>{
          R"({"event":"settings_error","payload":"Settings not saved: cannot write )" +
          std::string(kPath) +
          R"(: Read-only file system (Error 30); the workbench goes on with them in memory"})"});
  EXPECT_EQ(store.values(), json::parse(R"({"a":1,"b":2})"));
}

// The port is kept as typed, with the name that finds the same adapter after
// a replug; at the next start that name wins when the adapter moved.
TEST(SettingsStore, APortIsKeptWithItsStableNameWhichFindsItAgain) {
  FakeClock clock;
  MemoryFiles files(clock);
  files.links["/dev/serial/by-id/usb-KX-if00"] = "/dev/ttyUSB0";
  {
    // This store ends with the block, so the later ones learn the port from the file it flushed.
    SettingsStore store(kPath, files, EventProxy(std::make_shared<RecordingSink>()), clock);
    store.merge({{"serial", {{"port", "/dev/ttyUSB0"}, {"baud", 9600}}}});
    EXPECT_EQ(store.values()["serial"]["port_by_id"], "/dev/serial/by-id/usb-KX-if00");
    // ttyS0 has no link, so the old stable name must go, or a later start could choose the wrong
    // adapter.
    store.merge({{"serial", {{"port", "/dev/ttyS0"}}}});
    EXPECT_FALSE(store.values()["serial"].contains("port_by_id"));
    store.merge({{"serial", {{"port", "/dev/ttyUSB0"}}}});
    flush(store);
  }
  // Starts a fresh store on the same files. The deduced return type is a value, so the port is
  // copied and outlives the store.
  const auto restarted = [&] {
    SettingsStore store(kPath, files, EventProxy(std::make_shared<RecordingSink>()), clock);
    return store.values()["serial"]["port"];
  };
  EXPECT_EQ(restarted(), "/dev/ttyUSB0");
  files.links["/dev/serial/by-id/usb-KX-if00"] = "/dev/ttyUSB1";
  // The stable name now leads to ttyUSB1 while the kept port says ttyUSB0, so the port becomes the
  // stable name itself, not the device it points to.
  EXPECT_EQ(restarted(), "/dev/serial/by-id/usb-KX-if00");
}

TEST(SettingsStore, FoldersAreRememberedPerKindOfFile) {
  json settings = json::object();
  merge_settings(settings, folder_setting(FileFolder::Recordings, "/home/a/data/r.csv"));
  merge_settings(settings, folder_setting(FileFolder::Exports, "/tmp/e.csv"));
  // A bare file name has no folder, so the remembered one is empty, as it is for a stored value
  // that is not a string.
  merge_settings(settings, folder_setting(FileFolder::Captures, "bare.log"));
  EXPECT_EQ(remembered_folder(settings, FileFolder::Recordings), "/home/a/data");
  EXPECT_EQ(remembered_folder(settings, FileFolder::Exports), "/tmp");
  EXPECT_EQ(remembered_folder(settings, FileFolder::Captures), "");
  EXPECT_EQ(remembered_folder(json::parse(R"({"files":{"captures":7}})"), FileFolder::Captures),
            "");
  // The root keeps its slash, as cutting it would leave an empty path; backslashes separate
  // folders too.
  EXPECT_EQ(folder_of("/r.csv"), "/");
  EXPECT_EQ(folder_of("C:\\Users\\a\\r.csv"), "C:\\Users\\a");
}

}  // namespace
}  // namespace lumerith
