// Any text the page may post: decoding and routing never crash, never hang.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "host/page_commands.h"
#include "support/event_recorder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumerith;
  static auto queues_ble = make_queue<BleCommand>();
  static auto queues_uart = make_queue<UartCommand>();
  // Counts only: over millions of inputs, kept events would pile up.
  static const PageContext context{
      EventProxy(std::make_shared<testing::EventRecorder>(testing::RecorderOptions{.keep = false})),
      queues_ble.first,
      queues_uart.first,
      1.0,
      0,
      0};
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  handle_page_message(context, text);
  (void)is_acceptable_json(text);
  while (queues_ble.second.try_receive().ok()) {
  }
  while (queues_uart.second.try_receive().ok()) {
  }
  return 0;
}
