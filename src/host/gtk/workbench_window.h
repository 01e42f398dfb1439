#pragma once

#include <string_view>

#include "host/start_routine.h"

namespace lumerith {

// The start routine over GTK 3 and WebKitGTK: window, workers, web view with
// the page, event loop. Returns only when something cannot be made (status 1).
int run_workbench(std::string_view page_html, const HarnessHooks& hooks = {});

}  // namespace lumerith
