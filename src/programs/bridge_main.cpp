// lumerith-bridge: the native core without a window, for scripts and tests.
#include <iostream>

#include "host/bridge_loop.h"

int main() {
  std::ios::sync_with_stdio(false);
  lumerith::run_bridge();
}
