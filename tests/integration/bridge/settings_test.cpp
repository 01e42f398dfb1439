// The page's settings through the real lumerith-bridge and a real file:
// kept across runs, merged, and what a damaged file or a folder that cannot
// be written does.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/bridge_events.h"

namespace lumerith {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class Bridge : public testing::BridgeEvents {
 public:
  explicit Bridge(const std::vector<std::string>& arguments = {})
      : BridgeEvents(with_program(arguments)) {}

  // ui_ready's settings, after its settings_error if there is one.
  json settings() {
    command({{"action", "ui_ready"}});
    return until("settings")["payload"];
  }
  void save(const json& members) { command({{"action", "save_settings"}, {"settings", members}}); }

 private:
  static std::vector<std::string> with_program(const std::vector<std::string>& arguments) {
    std::vector<std::string> all{BRIDGE_PATH};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return all;
  }
};

class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("lumerith-settings-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    file_ = folder_ / "config" / "lumerith-workbench" / "settings.json";
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path folder_;
  fs::path file_;
};

// A newer program's members and the members this one does not send survive;
// objects are merged at every depth.
TEST_F(Settings, RoundTripKeepsUnknownMembersAndMergesDeeply) {
  fs::create_directories(file_.parent_path());
  write_file(file_, R"({"serial":{"baud":9600,"stop_bits":"2"},"from_a_newer_program":{"x":[1]}})");
  {
    Bridge bridge({"--settings", file_.string()});
    ASSERT_TRUE(bridge.ok());
    EXPECT_EQ(bridge.settings(), json::parse(read_file(file_)));
    bridge.save({{"serial", {{"baud", 115200}, {"port", "/dev/ttyACM0"}}},
                 {"meter", {{"ble", {{"mode", "voltage"}}}}}});
    bridge.save({{"meter", {{"uart", {{"mode", "current"}}}}}, {"layout", {{"col", 41.5}}}});
    EXPECT_EQ(bridge.finish(), 0);
    EXPECT_TRUE(bridge.named("settings_error").empty());
  }
  const json expected = json::parse(R"({
    "serial":{"baud":115200,"stop_bits":"2","port":"/dev/ttyACM0"},
    "from_a_newer_program":{"x":[1]},
    "meter":{"ble":{"mode":"voltage"},"uart":{"mode":"current"}},
    "layout":{"col":41.5}})");
  EXPECT_EQ(json::parse(read_file(file_)), expected);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(file_.parent_path()), fs::directory_iterator()),
            1);
  Bridge again({"--settings", file_.string()});
  EXPECT_EQ(again.settings(), expected);
  EXPECT_EQ(again.finish(), 0);
}

// However the bridge ends, what the page saved last is in the file.
TEST_F(Settings, EveryEndingWritesTheLastChange) {
  const std::function<void(Bridge&)> endings[] = {
      [](Bridge& b) {
        b.command({{"action", "exit_app"}});
      },
      [](Bridge& b) { ::kill(b.pid(), SIGTERM); }, [](Bridge&) {},  // end of input
  };
  for (const auto& end : endings) {
    fs::remove_all(file_.parent_path());
    Bridge bridge({"--settings", file_.string()});
    ASSERT_TRUE(bridge.ok());
    ASSERT_TRUE(bridge.settings().empty());
    // Faster than one write a second: the ending writes the rest. The
    // signal waits until the bridge has taken them all.
    for (int i = 0; i < 50; ++i) bridge.save({{"layout", {{"row", i}}}});
    ASSERT_EQ(bridge.settings(), json::parse(R"({"layout":{"row":49}})"));
    end(bridge);
    EXPECT_EQ(bridge.finish(), 0);
    EXPECT_EQ(json::parse(read_file(file_)), json::parse(R"({"layout":{"row":49}})"));
  }
}

TEST_F(Settings, WithoutTheOptionNoneAreKept) {
  Bridge bridge;
  ASSERT_TRUE(bridge.ok());
  EXPECT_EQ(bridge.settings(), json::object());
  bridge.save({{"serial", {{"baud", 9600}}}});
  EXPECT_EQ(bridge.settings(), json::object());
  EXPECT_EQ(bridge.finish(), 0);
}

// A file the settings cannot come from: the defaults, the file kept as .bad,
// one settings_error that names both; saving then makes a new file.
TEST_F(Settings, ADamagedFileIsKeptAsBadAndTheDefaultsAreUsed) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string says;
  } cases[] = {
      {"not JSON", [](const fs::path& p) { write_file(p, "{\"serial\":{\"baud\":96"); },
       "is not valid JSON"},
      {"a member twice", [](const fs::path& p) { write_file(p, R"({"a":1,"a":1})"); },
       "is not valid JSON"},
      {"not an object", [](const fs::path& p) { write_file(p, "[\"serial\"]"); },
       "does not hold a JSON object"},
      {"a folder in its place", [](const fs::path& p) { fs::create_directory(p); },
       "could not be read: Is a directory (Error 21)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(file_.parent_path());
    fs::create_directories(file_.parent_path());
    c.make(file_);
    const bool was_file = fs::is_regular_file(file_);
    const std::string before = was_file ? read_file(file_) : "";
    Bridge bridge({"--settings", file_.string()});
    ASSERT_TRUE(bridge.ok());
    EXPECT_EQ(bridge.settings(), json::object());
    EXPECT_EQ(bridge.settings(), json::object());
    bridge.save({{"serial", {{"baud", 57600}}}});
    EXPECT_EQ(bridge.finish(), 0);
    const auto errors = bridge.named("settings_error");
    ASSERT_EQ(errors.size(), 1u);
    const std::string message = errors[0].get<std::string>();
    EXPECT_NE(message.find(file_.string() + " " + c.says), std::string::npos) << message;
    EXPECT_NE(message.find("kept as " + file_.string() + ".bad"), std::string::npos) << message;
    const fs::path bad = file_.string() + ".bad";
    if (was_file) {
      EXPECT_EQ(read_file(bad), before);
    } else {
      EXPECT_TRUE(fs::is_directory(bad));
    }
    EXPECT_EQ(json::parse(read_file(file_)), json::parse(R"({"serial":{"baud":57600}})"));
  }
}

// A member of the wrong type is the page's to set right: the bridge keeps
// the file as it is and says nothing.
TEST_F(Settings, AWrongTypedMemberIsNoFaultOfTheFile) {
  fs::create_directories(file_.parent_path());
  const std::string text = R"({"serial":{"baud":"fast"},"window":[800,600],"links":7})";
  write_file(file_, text);
  Bridge bridge({"--settings", file_.string()});
  ASSERT_TRUE(bridge.ok());
  EXPECT_EQ(bridge.settings(), json::parse(text));
  bridge.save({{"serial", {{"baud", 9600}}}});
  EXPECT_EQ(bridge.finish(), 0);
  EXPECT_TRUE(bridge.named("settings_error").empty());
  EXPECT_EQ(json::parse(read_file(file_)),
            json::parse(R"({"serial":{"baud":9600},"window":[800,600],"links":7})"));
  EXPECT_FALSE(fs::exists(file_.string() + ".bad"));
}

// A folder under a regular file cannot be made, even by root: one
// settings_error, and the bridge goes on answering.
TEST_F(Settings, AFolderThatCannotBeWrittenIsSaidOnceAndTheBridgeGoesOn) {
  write_file(folder_ / "config", "a file where the folder should be");
  Bridge bridge({"--settings", file_.string()});
  ASSERT_TRUE(bridge.ok());
  EXPECT_EQ(bridge.settings(), json::object());
  bridge.save({{"serial", {{"baud", 9600}}}});
  ASSERT_FALSE(bridge.until("settings_error").is_null());
  bridge.save({{"serial", {{"baud", 19200}}}});
  EXPECT_EQ(bridge.settings(), json::parse(R"({"serial":{"baud":19200}})"));
  bridge.command({{"action", "uart_list_ports"}});
  EXPECT_FALSE(bridge.until("uart_ports").is_null());
  EXPECT_EQ(bridge.finish(), 0);
  const auto errors = bridge.named("settings_error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0],
            "Settings not saved: cannot write " + file_.string() +
                ": Not a directory (Error 20); the workbench goes on with them in memory");
}

}  // namespace
}  // namespace lumerith
