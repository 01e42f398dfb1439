#include "host/script_batcher.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "spine/event_json.h"

namespace lumerith {
namespace {

constexpr std::string_view kOpen = "for (const e of JSON.parse('";
constexpr std::string_view kClose =
    "')) { try { window.onBackendEvent && window.onBackendEvent(e); } catch (x) { "
    "console.error(x); } }";

// The value of the script's string literal, read as the page's engine reads it.
std::string literal_value(std::string_view script) {
  EXPECT_EQ(script.substr(0, kOpen.size()), kOpen) << script;
  EXPECT_GE(script.size(), kOpen.size() + kClose.size());
  if (script.size() < kOpen.size() + kClose.size()) return {};
  EXPECT_EQ(script.substr(script.size() - kClose.size()), kClose) << script;
  const std::string_view body =
      script.substr(kOpen.size(), script.size() - kOpen.size() - kClose.size());
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    EXPECT_NE(body[i], '\'') << "an unescaped quote ends the string early: " << body;
    EXPECT_NE(body[i], '\n');
    if (body[i] != '\\') {
      out.push_back(body[i]);
    } else if (body.substr(i + 1, 5) == "u2028" || body.substr(i + 1, 5) == "u2029") {
      out += body[i + 5] == '8' ? "\u2028" : "\u2029";
      i += 5;
    } else if (i + 1 < body.size()) {
      out.push_back(body[++i]);
    }
  }
  return out;
}

// A lone event goes as an array of one too: as a script of its own each
// reading's text would be compiled and kept by the page's engine.
TEST(ScriptBatcher, ALoneEventLeavesAsAnArrayOfOne) {
  ScriptBatcher batch;
  EXPECT_FALSE(batch.add(BleScanFinished{}));
  EXPECT_EQ(batch.take(), "[" + write_event_json(BleScanFinished{}) + "]");
  EXPECT_TRUE(batch.empty());
  EXPECT_EQ(batch.take(), "");
}

TEST(ScriptBatcher, JoinedEventsLeaveAsTheirJsonArrayAndTheScriptFormCarriesItWhateverTheTexts) {
  // Texts that a board or a file name may carry: quotes of both kinds, a
  // backslash, the two Unicode line terminators, other non-ASCII characters
  // (one starting with the same byte as the terminators) and control characters.
  const std::vector<std::string> texts = {
      "it's", "say \"hi\"", "C:\\tmp\\x", "a\u2028b\u2029c", "\u20AC 3 \u03A9", "\x01\t\r\n", ""};
  std::vector<AppEvent> events = {BleScanStarted{}};
  for (const std::string& t : texts) events.emplace_back(BleError{t});
  UartRx rx;
  rx.raw = "V: 3.30 V'";
  rx.byte_len = 11;
  events.emplace_back(rx);
  ScriptBatcher batch;
  std::string array = "[";
  for (const AppEvent& e : events) {
    EXPECT_FALSE(batch.add(e));
    if (array.size() > 1) array += ',';
    array += write_event_json(e);
  }
  array += ']';
  const std::string joined = batch.take();
  EXPECT_EQ(joined, array);
  EXPECT_EQ(literal_value(batch_delivery_script(joined)), array);
  EXPECT_TRUE(batch.empty());
  // The next batch starts afresh.
  batch.add(BleError{"x"});
  EXPECT_EQ(batch.take(), "[" + write_event_json(BleError{"x"}) + "]");
}

TEST(ScriptBatcher, AFullBatchAsksToLeave) {
  ScriptBatcher batch;
  const AppEvent event = BleError{std::string(4096, 'a')};
  const std::size_t size = write_event_json(event).size();
  bool full = false;
  std::size_t added = 0;
  while (!full) {
    full = batch.add(event);
    ++added;
  }
  EXPECT_GE(added * size, ScriptBatcher::kMaxBytes);
  EXPECT_LT(added * size, ScriptBatcher::kMaxBytes + 2 * size);
}

}  // namespace
}  // namespace lumerith
