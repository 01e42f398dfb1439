#include "spine/system.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace lumerith {
namespace {

std::atomic<bool> ending_signals_held{false};
// The thread in wait_for_ending_signal, once there is one; written before
// `waiter_ready` is set.
pthread_t waiter;
std::atomic<bool> waiter_ready{false};
// A signal taken by the handler before the waiter was there.
std::atomic<bool> caught_early{false};

sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

// Runs only in a thread that started before the signals were held (a
// library may start one as it is loaded, before main): it hands the signal
// to the waiter instead of letting it end the process there.
void forward_to_waiter(int signal) {
  caught_early = true;
  if (waiter_ready) pthread_kill(waiter, signal);
}

}  // namespace

std::tm local_time(std::time_t seconds) {
  std::tm local{};
  localtime_r(&seconds, &local);
  return local;
}

ZonedTime local_time_with_offset(std::time_t seconds) {
  ZonedTime zoned;
  localtime_r(&seconds, &zoned.local);
  zoned.utc_offset = zoned.local.tm_gmtoff;
  return zoned;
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
  struct sigaction forward {};
  forward.sa_handler = forward_to_waiter;
  forward.sa_mask = set;
  forward.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &forward, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  ending_signals_held = true;
}

bool wait_for_ending_signal() {
  if (!ending_signals_held) return false;
  waiter = pthread_self();
  waiter_ready = true;
  if (caught_early) return true;
  const sigset_t set = ending_signals();
  int signal = 0;
  while (sigwait(&set, &signal) != 0) {
  }
  return true;
}

void use_binary_standard_streams() {}

bool write_standard_output(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool wait_for_output_hangup() {
  struct stat st {};
  if (::fstat(STDOUT_FILENO, &st) != 0 || S_ISREG(st.st_mode)) return false;
  // No events asked for: poll reports only the hang-up and errors.
  pollfd p{STDOUT_FILENO, 0, 0};
  for (;;) {
    const int n = ::poll(&p, 1, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (p.revents & POLLNVAL)) return false;
    if (p.revents & (POLLERR | POLLHUP)) return true;
  }
}

}  // namespace lumerith
