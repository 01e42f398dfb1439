#include "host/script_batcher.h"

#include <gtest/gtest.h>

#include "spine/event_json.h"

namespace lumerith {
namespace {

TEST(ScriptBatcher, ALoneScriptLeavesExactlyAsGiven) {
  ScriptBatcher batch;
  const std::string script = delivery_script(BleScanFinished{});
  EXPECT_FALSE(batch.add(script));
  EXPECT_EQ(batch.take(), script);
  EXPECT_TRUE(batch.empty());
}

TEST(ScriptBatcher, EventsArrivingTogetherAreCalledOneByOneInOrder) {
  ScriptBatcher batch;
  batch.add(delivery_script(BleScanStarted{}));
  ASSERT_TRUE(batch.can_join(delivery_script(BleError{"x"})));
  batch.add(delivery_script(BleError{"x"}));
  batch.add(delivery_script(BleScanFinished{}));
  EXPECT_EQ(batch.take(),
            R"(for (const e of [{"event":"ble_scan_started"},{"event":"ble_error","payload":"x"},{"event":"ble_scan_finished"}]) { try { window.onBackendEvent && window.onBackendEvent(e); } catch (x) { console.error(x); } })");
  EXPECT_EQ(batch.take(), "");
}

TEST(ScriptBatcher, OtherScriptsNeverJoin) {
  ScriptBatcher batch;
  batch.add("document.title");
  EXPECT_FALSE(batch.can_join(delivery_script(BleScanStarted{})));
  EXPECT_EQ(batch.take(), "document.title");
  batch.add(delivery_script(BleScanStarted{}));
  EXPECT_FALSE(batch.can_join("document.title"));
}

TEST(ScriptBatcher, AFullBatchAsksToLeave) {
  ScriptBatcher batch;
  const std::string script = delivery_script(BleError{std::string(4096, 'a')});
  bool full = false;
  int added = 0;
  while (!full) {
    full = batch.add(script);
    ++added;
  }
  EXPECT_GE(added * script.size(), ScriptBatcher::kMaxBytes);
  EXPECT_LT(added * script.size(), ScriptBatcher::kMaxBytes + 2 * script.size());
}

}  // namespace
}  // namespace lumerith
