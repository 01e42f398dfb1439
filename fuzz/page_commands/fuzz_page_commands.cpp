// Any text the page may post: decoding and routing never crash, never hang,
// and a record the decoder accepts reads back the same from the writer's form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "host/page_commands.h"
#include "spine/event_json.h"
#include "support/event_recorder.h"

namespace {

// The event's payload as the page receives it, put back into a command.
std::string command_from(const char* action, const char* member, const lumerith::AppEvent& event) {
  const std::string json = lumerith::write_event_json(event);
  const std::size_t start = json.find("\"payload\":") + 10;
  return std::string(R"({"action":")") + action + "\",\"" + member +
         "\":" + json.substr(start, json.size() - start - 1) + "}";
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumerith;
  static auto queues_ble = make_queue<BleCommand>();
  static auto queues_uart = make_queue<UartCommand>();
  static auto queues_sessions = make_queue<SessionCommand>();
  static auto queues_publish = make_queue<PublishCommand>();
  // Counts only: over millions of inputs, kept events would pile up.
  static const PageContext context{
      EventProxy(std::make_shared<testing::EventRecorder>(testing::RecorderOptions{.keep = false})),
      queues_ble.first,
      queues_uart.first,
      1.0,
      0,
      0,
      {},
      queues_sessions.first,
      queues_publish.first,
      nullptr};
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  handle_page_message(context, text);
  (void)is_acceptable_json(text);
  while (queues_ble.second.try_receive().ok()) {
  }
  while (queues_uart.second.try_receive().ok()) {
  }
  while (queues_sessions.second.try_receive().ok()) {
  }
  while (queues_publish.second.try_receive().ok()) {
  }
  const auto decoded = decode_ipc_message(text);
  if (decoded.ok() && decoded.value().device) {
    const auto again = decode_ipc_message(
        command_from("connect", "device", BleConnected{*decoded.value().device}));
    check(again.ok() && again.value().device == decoded.value().device);
  }
  if (decoded.ok() && decoded.value().uart_config) {
    const auto again = decode_ipc_message(
        command_from("uart_connect", "uart_config", UartConnected{*decoded.value().uart_config}));
    check(again.ok() && again.value().uart_config == decoded.value().uart_config);
  }
  return 0;
}
