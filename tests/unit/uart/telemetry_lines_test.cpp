/*
 * Feeds text to TelemetryLines chunk by chunk and checks the readings each chunk yields. A full
 * chunk may stop in the middle of a line, so its unended tail is kept for the next one; a chunk
 * that is not full ends its last line. State therefore carries over between reads, and each case
 * starts with a new object.
 */
#include "uart/telemetry_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace lumerith {
namespace {

struct Chunk {
  std::string_view text;
  bool full;
  std::vector<std::string> readings;  // raw_value_str and unit of each
};

std::vector<std::string> readings_of(TelemetryLines& lines, const Chunk& chunk) {
  std::vector<Measurement> records;
  lines.read(chunk.text, chunk.full, records);
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.raw_value_str + " " + r.unit);
  return out;
}

TEST(TelemetryLines, ReadsEveryLineWhateverEndsItAndCarriesALineCutByAFullChunk) {
  const struct {
    const char* what;
    std::vector<Chunk> chunks;
  } cases[] = {
      {"a board that ends lines with CR",
       {{"V: 2.10 V\rR: 1486.0 Ohm\r", false, {"2.10 V", "1486.00 Ohm"}}}},
      {"LF, CR LF, LF CR and CR in one chunk, the last line unended",
       {{"V: 1\nV: 2\r\nV: 3\n\rV: 4\rV: 5",
         false,
         {"1.00 V", "2.00 V", "3.00 V", "4.00 V", "5.00 V"}}}},
      {"commas still part a line",
       {{"V: 1, I: 2\rC: 3\r", false, {"1.00 V", "2.00 mA", "3.00 nF"}}}},
      {"a line cut by a full chunk is read with its rest",
       {{"V: 1\rR: 14", true, {"1.00 V"}}, {"86.0 Ohm\rV: 2\r", false, {"1486.00 Ohm", "2.00 V"}}}},
      {"the rest may be the line end alone",
       {{"V: 1\rV: 2", true, {"1.00 V"}}, {"\r", false, {"2.00 V"}}}},
      {"a chunk that ended in silence ends its line",
       {{"V: 1\rV: 2", false, {"1.00 V", "2.00 V"}}, {"0\r", false, {}}}},
      {"a full chunk whose lines all ended carries nothing",
       {{"V: 1\r", true, {"1.00 V"}}, {"V: 2\r", false, {"2.00 V"}}}},
      // Shorter than the limit (16 here) it is carried; as long or longer it is
      // read in pieces, as it comes.
      {"a line as long as the limit",
       {{"V: 1\rV: 1234567890", true, {"1.00 V"}},
        {"5\r", false, {"12345678905.00 V"}},
        {"V: 1234567890123", true, {"1234567890123.00 V"}},
        {"9\r", false, {}}}},
  };
  for (const auto& c : cases) {
    // With a limit of 16, the 13 characters of "V: 1234567890" are carried and join the 5 that
    // follows. "V: 1234567890123" has 16, so it is read at once and the 9 after it gives nothing.
    TelemetryLines lines(16);
    for (std::size_t i = 0; i < c.chunks.size(); ++i) {
      EXPECT_EQ(readings_of(lines, c.chunks[i]), c.chunks[i].readings) << c.what << ", chunk " << i;
    }
  }
}

TEST(TelemetryLines, ForgetDropsTheCarriedLine) {
  TelemetryLines lines(512);
  EXPECT_EQ(readings_of(lines, {"V: 1\rV: 2.", true, {}}), std::vector<std::string>{"1.00 V"});
  // Without this the kept "V: 2." would join "50" and give 2.50 V; alone, "50" is no reading.
  lines.forget();
  EXPECT_EQ(readings_of(lines, {"50\rV: 3\r", false, {}}), std::vector<std::string>{"3.00 V"});
}

}  // namespace
}  // namespace lumerith
