/*
 * Ends the process in two ways. end_program is the orderly one, which asks the workers, files and
 * settings to finish and waits for them up to a bound. EndingGuard keeps a deadline on a thread of
 * its own and calls its function when the process is still there by then; end_at_once is a shorter
 * ending that needs no workers. An ending signal arms the guard first and then asks for the
 * orderly way.
 */
#include "host/ending.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "host/settings_store.h"
#include "spine/detached_thread.h"
#include "spine/system.h"

namespace lumerith {

void end_program(const Sender<BleCommand>& ble, const Sender<UartCommand>& uart, Clock& clock,
                 EndingSteps& steps) {
  // One count each for the two workers, the files and the settings. Each must report done exactly
  // once, so a new party needs a higher count.
  auto workers = std::make_shared<Completion>(4);
  // A worker that is already gone holds nothing any more.
  if (!ble.send(ble_cmd::Shutdown{workers})) workers->done();
  if (!uart.send(uart_cmd::Shutdown{workers})) workers->done();
  steps.close_files(workers);
  steps.save_settings(workers);
  // The bound starts here, so time spent in the calls above comes on top of it.
  steps.wait_for_workers(workers, clock.now() + kShutdownBound);
  steps.release_serial_ports();
  steps.exit(0);
}

// Shared by the guard's copies and its thread, which keeps it alive after the last copy is gone.
// The mutex covers the deadline; end_now is set before the thread starts and not changed again.
struct EndingGuard::State {
  std::mutex mutex;
  std::condition_variable armed;
  std::optional<Clock::time_point> deadline;
  std::function<void()> end_now;
};

EndingGuard::EndingGuard(std::function<void()> end_now) : state_(std::make_shared<State>()) {
  state_->end_now = std::move(end_now);
  // Without the guard an ending may hang: better not to start.
  start_detached_thread_or_exit("ending-guard", [s = state_] {
    std::unique_lock lock(s->mutex);
    s->armed.wait(lock, [&] { return s->deadline.has_value(); });
    // An earlier deadline may come while this one is waited for.
    while (!s->armed.wait_until(lock, *s->deadline,
                                [&] { return std::chrono::steady_clock::now() >= *s->deadline; })) {
    }
    // Let go first, so that a thread calling arm is not held up while end_now runs.
    lock.unlock();
    s->end_now();
  });
}

void EndingGuard::arm(Clock::duration bound) const {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  {
    std::lock_guard lock(state_->mutex);
    // Armed for 1250 ms at 0 and again at 500, the guard keeps 1250 and ignores 1750.
    if (state_->deadline && *state_->deadline <= deadline) return;
    state_->deadline = deadline;
  }
  state_->armed.notify_all();
}

void watch_ending_signals(EventProxy events, std::optional<EndingGuard> guard) {
  // Held signals with no one to take them would never end the program.
  start_detached_thread_or_exit("ending-signals",
                                [events = std::move(events), guard = std::move(guard)] {
                                  if (!wait_for_ending_signal()) return;
                                  // Armed before the event is sent, so the time runs even if
                                  // nobody gets to take ExitApp.
                                  if (guard) guard->arm(kShutdownBound + kEndingGrace);
                                  (void)events.send(ExitApp{});
                                });
}

void end_at_once(const std::function<void()>& release_serial_ports, OpenFiles* files,
                 const Sender<SessionCommand>& sessions, const SettingsStore* settings) {
  // Ports go first, since what follows may use up the whole grace waiting on the disk.
  if (release_serial_ports) release_serial_ports();
  auto closed = std::make_shared<Completion>(3);
  if (settings) {
    settings->flush(closed);
  } else {
    closed->done();
  }
  if (files) {
    files->close_all([closed] { closed->done(); });
  } else {
    closed->done();
  }
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // A refused command will not call back, so its count is reported here.
  if (!sessions.send(session_cmd::Close{now_ms, [closed] { closed->done(); }})) closed->done();
  (void)closed->wait_until(system_clock().now() + kEndingGrace);
  exit_process(0);
}

}  // namespace lumerith
