/*
 * Feeds a LineReader chosen pieces of input and compares the lines it hands to its callback. The
 * tables vary where the reads end, because a line, its CR LF or an overlong line may be spread
 * over several reads. Input that ends without an LF yields its last line only through finish.
 */
#include "host/line_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumerith {
namespace {

using namespace std::string_literals;

// Small enough to write both sides of the limit out: eight bytes are kept, nine are skipped.
constexpr std::size_t kCap = 8;

// The lines read from `reads`, fed one after another, then the end of input.
std::vector<std::string> lines_of(const std::vector<std::string>& reads, bool input_ends = true) {
  LineReader reader(kCap);
  std::vector<std::string> lines;
  // Copies each line at once, so nothing depends on how long the view stays valid.
  const auto keep = [&](std::string_view line) { lines.emplace_back(line); };
  for (const auto& read : reads) reader.feed(read, keep);
  if (input_ends) reader.finish(keep);
  return lines;
}

// Only the one CR right before the LF, or at the end of input, is dropped: "\r\r\n" leaves "\r".
// When a read ends in CR, the next byte decides whether it belongs to the line.
TEST(LineReader, CutsLinesWhereverTheReadsEnd) {
  const struct {
    const char* name;
    std::vector<std::string> reads;
    std::vector<std::string> lines;
  } cases[] = {
      {"several in one read", {"a\nbb\nccc\n"}, {"a", "bb", "ccc"}},
      {"one split across reads", {"{\"a\"", ":", "1}\n"}, {"{\"a\":1}"}},
      {"LF alone in a read", {"ab", "\n", "cd\n"}, {"ab", "cd"}},
      {"empty reads", {"", "ab", "", "\n", ""}, {"ab"}},
      {"empty lines", {"\n\nx\n"}, {"", "", "x"}},
      {"NUL is part of the line", {"a\0b\n"s, "c\n"}, {"a\0b"s, "c"}},
      {"CR LF", {"x\r\ny\r\n"}, {"x", "y"}},
      {"CR LF split", {"x\r", "\n"}, {"x"}},
      {"CR elsewhere stays", {"a\rb\n\r\r\n"}, {"a\rb", "\r"}},
      {"final line without LF", {"a\nlast"}, {"a", "last"}},
      {"final line with CR only", {"last\r"}, {"last"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lines_of(c.reads), c.lines) << c.name;
  }
}

// The CR of a CR LF doesn't count towards the cap. After "12345678\r" the line may therefore still
// fit; the x that follows puts it over. Skipping lasts across reads up to the LF, and an overlong
// line yields nothing, not even a shortened one.
TEST(LineReader, ALineOverTheCapIsSkippedToItsEndAndTheNextOneKept) {
  const struct {
    const char* name;
    std::vector<std::string> reads;
    std::vector<std::string> lines;
  } cases[] = {
      {"at the cap", {"12345678\n"}, {"12345678"}},
      {"at the cap with CR LF", {"12345678\r\n"}, {"12345678"}},
      {"one over", {"123456789\n", "ok\n"}, {"ok"}},
      {"one over, the last byte a CR not before LF", {"12345678\rx\nok\n"}, {"ok"}},
      {"over in one read", {"0123456789abcdef\nok\n"}, {"ok"}},
      {"over across reads", {"0123", "4567", "89ab", "cdef", "\nok\n"}, {"ok"}},
      {"over, the LF in the next line's read", {"0123456789", "\nok", "\n"}, {"ok"}},
      {"valid, over, valid", {"a\n0123456789\nb\n"}, {"a", "b"}},
      {"over twice in a row", {"0123456789\n0123456789\nok\n"}, {"ok"}},
      {"over, final without LF", {"ok\n0123456789"}, {"ok"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lines_of(c.reads), c.lines) << c.name;
  }
}

TEST(LineReader, ALineWithoutItsLFWaitsForMoreInput) {
  EXPECT_EQ(lines_of({"a\nhalf"}, /*input_ends=*/false), (std::vector<std::string>{"a"}));
}

}  // namespace
}  // namespace lumerith
