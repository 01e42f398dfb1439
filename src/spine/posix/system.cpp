#include "spine/system.h"

#include <pthread.h>

#include <cstring>

namespace lumerith {

std::tm local_time(std::time_t seconds) {
  std::tm local{};
  localtime_r(&seconds, &local);
  return local;
}

void set_current_thread_name(const char* name) {
  // Linux allows 15 bytes and a terminator; a longer name would be refused whole.
  char cut[16];
  std::strncpy(cut, name, sizeof cut - 1);
  cut[sizeof cut - 1] = '\0';
  pthread_setname_np(pthread_self(), cut);
}

}  // namespace lumerith
