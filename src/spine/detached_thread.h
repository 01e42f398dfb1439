#pragma once

#include <cstdio>
#include <system_error>
#include <thread>
#include <utility>

#include "spine/system.h"

namespace lumerith {

// Runs `body` on a detached thread named `name`, so that profilers and
// benchmarks can tell the threads apart; false when no thread could be started.
template <class Body>
bool start_detached_thread(const char* name, Body&& body) {
  try {
    std::thread([name, body = std::forward<Body>(body)]() mutable {
      set_current_thread_name(name);
      body();
    }).detach();
    return true;
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
    return false;
  }
}

// The same for a thread the program cannot work or end without: without it
// the program stops at once.
template <class Body>
void start_detached_thread_or_exit(const char* name, Body&& body) {
  if (!start_detached_thread(name, std::forward<Body>(body))) exit_process(1);
}

}  // namespace lumerith
