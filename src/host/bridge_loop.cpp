#include "host/bridge_loop.h"

#include <atomic>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <variant>

#include "host/page_commands.h"
#include "host/workers.h"
#include "spine/event_json.h"
#include "spine/event_proxy.h"
#include "spine/system.h"

namespace lumerith {
namespace {

struct PageText {
  std::string text;
};
struct InputEnded {};
using LoopItem = std::variant<AppEvent, PageText, InputEnded>;

// Events from any thread join the page commands on the one loop queue, so the
// main thread handles both in order, as the desktop program's UI thread does.
class LoopSink final : public EventSink {
 public:
  explicit LoopSink(Sender<LoopItem> loop) : loop_(std::move(loop)) {}
  bool post(AppEvent& event) override {
    ++backlog_;
    if (loop_.send(std::move(event))) return true;
    --backlog_;
    return false;
  }
  std::size_t backlog() const override { return backlog_; }
  void taken() { --backlog_; }

 private:
  Sender<LoopItem> loop_;
  std::atomic<std::size_t> backlog_{0};
};

[[noreturn]] void finish(const PageContext& context) {
  (void)context.ble_commands.send(ble_cmd::Shutdown{});
  (void)context.uart_commands.send(uart_cmd::Shutdown{});
  // Workers may be blocked in a call; the process ends without waiting for them.
  exit_process(0);
}

}  // namespace

void run_bridge() {
  auto [loop_sender, loop] = make_queue<LoopItem>();
  auto sink = std::make_shared<LoopSink>(loop_sender);
  EventProxy events(sink);

  PageContext context;
  context.events = events;
  context.ble_commands = start_ble_worker(events);
  context.uart_commands = start_uart_worker(events);
  context.initial_scale_factor = 1.0;  // no screen: 0 x 0 at scale 1

  std::thread([input = std::move(loop_sender)] {
    std::string line;
    while (std::getline(std::cin, line)) input.send(PageText{std::move(line)});
    input.send(InputEnded{});
  }).detach();

  std::string out;
  for (;;) {
    auto item = loop.receive();
    if (!item.ok()) finish(context);
    if (auto* text = std::get_if<PageText>(&item.value())) {
      handle_page_message(context, text->text);
    } else if (auto* event = std::get_if<AppEvent>(&item.value())) {
      sink->taken();
      if (std::holds_alternative<ExitApp>(*event)) finish(context);
      if (std::holds_alternative<ToggleFullscreen>(*event)) continue;  // no screen
      out.clear();
      append_event_json(out, *event);
      out.push_back('\n');
      std::fwrite(out.data(), 1, out.size(), stdout);
      std::fflush(stdout);
    } else {
      // End of input: leave once everything queued so far has been written.
      (void)events.send(ExitApp{});
    }
  }
}

}  // namespace lumerith

