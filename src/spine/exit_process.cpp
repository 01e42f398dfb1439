#include <cstdio>
#include <cstdlib>

#include "spine/system.h"

// The leak checker runs at exit, which _Exit skips: a build with it calls it
// here instead, so that every ending is checked and a leak ends the process
// with the checker's failing status.
#if defined(__SANITIZE_ADDRESS__)
#define LUMERITH_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define LUMERITH_LEAK_CHECK 1
#endif
#endif

#ifdef LUMERITH_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace lumerith {

void exit_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
#ifdef LUMERITH_LEAK_CHECK
  // Workers still running are stopped and their stacks scanned, so what they
  // hold counts as reachable.
  __lsan_do_leak_check();
#endif
  std::_Exit(status);
}

}  // namespace lumerith
