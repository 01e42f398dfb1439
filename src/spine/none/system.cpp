#include "spine/system.h"

#include <mutex>

namespace lumerith {

// Standard C++ only: for building and testing the portable layers without any
// platform layer.

std::tm local_time(std::time_t seconds) {
  static std::mutex mutex;  // std::localtime shares one buffer between callers
  std::lock_guard lock(mutex);
  const std::tm* local = std::localtime(&seconds);
  return local ? *local : std::tm{};
}

void set_current_thread_name(const char*) {}

void hold_ending_signals() {}

bool wait_for_ending_signal() { return false; }

void use_binary_standard_streams() {}

}  // namespace lumerith
