// lumerith-bridge: the native core without a window, for scripts and tests.
#include <cstdio>
#include <iostream>
#include <string_view>
#include <vector>

#include "host/bridge_loop.h"
#include "host/bridge_options.h"
#include "lumerith/version.h"
#include "spine/system.h"

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const auto start = lumerith::read_bridge_arguments(arguments, lumerith::kVersion);
  if (!start.run) {
    std::fputs(start.text.c_str(), start.to_error_output ? stderr : stdout);
    return start.status;
  }
  // Before any thread, so that every thread leaves the ending signals to one.
  lumerith::hold_ending_signals();
  lumerith::use_binary_standard_streams();
  std::ios::sync_with_stdio(false);
  lumerith::run_bridge(start.sessions_path, start.settings_path);
}
