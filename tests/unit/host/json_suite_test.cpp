// The decoder's JSON layer against the public JSON parsing test suite.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/page_commands.h"

namespace lumerith {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are on platforms that translate line ends. A file that can't
// be opened reads as empty text.
std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The first letter of a file's name sets the verdict: y must be accepted, n rejected, and with
// others either answer passes.
TEST(JsonTestSuite, AcceptsValidRejectsInvalidAndSurvivesTheRest) {
  const fs::path dir = JSON_TEST_SUITE_DIR;
  ASSERT_TRUE(fs::is_directory(dir)) << "no test suite at " << dir;
  int seen = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    const std::string text = read_bytes(entry.path());
    const bool accepted = is_acceptable_json(text);
    (void)decode_ipc_message(text);  // must not crash on anything
    ++seen;
    // Tested ahead of the y branch, which would otherwise demand that these files be accepted.
    if (name.rfind("y_object_duplicated_key", 0) == 0) {
      EXPECT_FALSE(accepted) << name << ": duplicate members are rejected by design";
    } else if (name[0] == 'y') {
      EXPECT_TRUE(accepted) << name;
    } else if (name[0] == 'n') {
      EXPECT_FALSE(accepted) << name << " [" << text.substr(0, 40) << "]";
    }
  }
  // Keeps an empty or incomplete directory from passing unnoticed.
  EXPECT_GT(seen, 300);
}

}  // namespace
}  // namespace lumerith
