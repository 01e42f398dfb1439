#include "spine/system.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstring>

namespace lumerith {
namespace {

std::atomic<bool> ending_signals_held{false};

sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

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

void hold_ending_signals() {
  const sigset_t set = ending_signals();
  // Blocked, they stay pending until a sigwait takes them: no handler runs
  // inside some thread's system call.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  ending_signals_held = true;
}

bool wait_for_ending_signal() {
  if (!ending_signals_held) return false;
  const sigset_t set = ending_signals();
  int signal = 0;
  while (sigwait(&set, &signal) != 0) {
  }
  return true;
}

}  // namespace lumerith
