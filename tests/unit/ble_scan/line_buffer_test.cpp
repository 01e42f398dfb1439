/*
 * Passes notifications through a LineBuffer and reads the lines back from the BleFrame events it
 * posts to a recorder. lines_from() makes a new buffer for each call, so unfinished text carries
 * over between the notifications of one case but not between cases. The tests cover where lines
 * are cut, what is trimmed or replaced, and how text longer than the cap is divided.
 */
#include "ble/line_buffer.h"

#include <gtest/gtest.h>

#include "protocol/measurement_parser.h"
#include "support/event_recorder.h"

namespace lumerith {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<std::string> lines_from(const std::vector<std::string>& notifications,
                                    std::vector<BleFrame>* frames = nullptr) {
  auto recorder = std::make_shared<testing::EventRecorder>();
  LineBuffer buffer(EventProxy(recorder), &parse_measurement_line);
  for (const auto& n : notifications) buffer.on_notification(bytes(n));
  std::vector<std::string> lines;
  for (const auto& event : recorder->events()) {
    // std::get throws if an event of another type was posted, which fails the test.
    const auto& frame = std::get<BleFrame>(event);
    lines.push_back(frame.raw);
    if (frames) frames->push_back(frame);
  }
  return lines;
}

TEST(LineBuffer, CutsTrimsAndJoinsNotifiedText) {
  struct Case {
    std::string what;
    std::vector<std::string> notifications;
    std::vector<std::string> lines;
  };
  // In the split-character case é arrives as C3 and A9 in separate notifications. The halves are
  // decoded separately, so each becomes U+FFFD (EF BF BD) and two of them stand between A and B.
  const std::vector<Case> cases = {
      {"CR LF pair gives one line", {"V: 3.30 V\r\n"}, {"V: 3.30 V"}},
      {"LF CR pair gives one line", {"V: 3.30 V\n\r"}, {"V: 3.30 V"}},
      {"split across notifications", {"V: 3.3", "0 V\n"}, {"V: 3.30 V"}},
      {"two lines in one", {"R: 100 Ohm\rR: 200 Ohm\r"}, {"R: 100 Ohm", "R: 200 Ohm"}},
      {"nothing without a terminator", {"V: 1.00 V", "I: 2"}, {}},
      {"terminator in a later notification", {"V: 1.00 V", "\r\n"}, {"V: 1.00 V"}},
      {"trimmed", {"  I: 4.80 mA  \n"}, {"I: 4.80 mA"}},
      {"unicode white space trimmed", {"\xC2\xA0V: 1\xE2\x80\x83\n"}, {"V: 1"}},
      {"blank lines dropped", {"\r\n\r\n \t\r\n"}, {}},
      {"character split across notifications",
       {"A\xC3",
        "\xA9"
        "B\n"},
       {"A\xEF\xBF\xBD\xEF\xBF\xBD"
        "B"}},
      {"empty notification changes nothing", {"V: 1", "", "\n"}, {"V: 1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(lines_from(c.notifications), c.lines) << c.what;
}

TEST(LineBuffer, PostsParsedReadingsWithATimestamp) {
  std::vector<BleFrame> frames;
  lines_from({"V: 3.30 V\r\n", "hello\n"}, &frames);
  ASSERT_EQ(frames.size(), 2u);
  ASSERT_EQ(frames[0].parsed.size(), 1u);
  EXPECT_EQ(frames[0].parsed[0].mode, "voltage");
  EXPECT_EQ(frames[0].parsed[0].raw_value_str, "3.30");
  // The length of a time such as 09:11:12.131.
  EXPECT_EQ(frames[0].timestamp.size(), 12u);
  // A line that gives no reading is still posted, with nothing parsed.
  EXPECT_TRUE(frames[1].parsed.empty());
}

TEST(LineBuffer, TextWithoutTerminatorIsCutAtTheCap) {
  const std::size_t cap = LineBuffer::kMaxLineBytes;
  const std::string chunk(1000, 'x');
  std::vector<std::string> notifications;
  std::string sent;
  // Ends at least 500 bytes past the cap, so one forced cut happens and the final newline releases
  // the rest as a second line.
  while (sent.size() < cap + 500) {
    notifications.push_back(chunk);
    sent += chunk;
  }
  notifications.push_back("\n");
  const auto lines = lines_from(notifications);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), cap);
  EXPECT_EQ(lines[0] + lines[1], sent);  // nothing lost
}

TEST(LineBuffer, CapNeverCutsInsideACharacter) {
  const std::size_t cap = LineBuffer::kMaxLineBytes;
  // One ASCII byte, then two-byte characters: the cap falls inside one.
  std::string text = "a";
  while (text.size() < cap + 10) text += "\xC3\xA9";
  const auto lines = lines_from({text, "\n"});
  ASSERT_EQ(lines.size(), 2u);
  // The cut moves back to the start of the character. Were the cap 8, the a and three é would fill
  // 7 bytes and the fourth é would need bytes 8 and 9, so the first line would have 7.
  EXPECT_EQ(lines[0].size(), cap - 1);
  EXPECT_EQ(lines[0] + lines[1], text);
}

TEST(LineBuffer, LongLineWithTerminatorBeyondTheCap) {
  const std::size_t cap = LineBuffer::kMaxLineBytes;
  const std::string text = std::string(cap + 3, 'y') + "\nV: 1\n";
  const auto lines = lines_from({text});
  // The forced cut leaves three bytes, which the newline ends as a line of their own; the text
  // after it is read normally.
  EXPECT_EQ(lines, (std::vector<std::string>{std::string(cap, 'y'), "yyy", "V: 1"}));
}

}  // namespace
}  // namespace lumerith
