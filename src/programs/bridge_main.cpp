// lumerith-bridge: the native core without a window, for scripts and tests.
#include <iostream>

#include "host/bridge_loop.h"
#include "spine/system.h"

int main() {
  // Before any thread, so that every thread leaves the ending signals to one.
  lumerith::hold_ending_signals();
  std::ios::sync_with_stdio(false);
  lumerith::run_bridge();
}
