#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "spine/event_proxy.h"

namespace lumerith {

// What a test harness built from the same host code may add; the shipped
// program passes nothing.
struct HarnessHooks {
  std::string extra_script;  // injected at document start, after window.ipc
  std::function<void(std::string_view)> on_message;  // window.webkit.messageHandlers.harness
  std::function<void(std::string_view)> on_page_message;  // sees each page command first
  std::function<void(const EventProxy&)> on_start;  // given the loop's proxy before the loop runs
};

// The start routine: window, workers, web view with the page, event loop.
// Returns only when the web view cannot be created (status 1).
int run_workbench(std::string_view page_html, const HarnessHooks& hooks = {});

}  // namespace lumerith
