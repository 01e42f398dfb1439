#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "host/file_writer.h"
#include "spine/clock.h"
#include "spine/command_queue.h"
#include "spine/commands.h"
#include "spine/completion.h"
#include "spine/event_proxy.h"

namespace lumerith {

class SettingsStore;

// How long an ending waits for the workers to close their links: long enough
// for a port or a BLE link to close, short enough that a worker stuck in a
// call to a device that takes nothing does not hold the program.
inline constexpr std::chrono::seconds kShutdownBound{1};

// The steps of an ending that differ between the programs.
class EndingSteps {
 public:
  virtual ~EndingSteps() = default;
  // Writes out and closes the recording files, then reports `files` done;
  // at once where there are none.
  virtual void close_files(const std::shared_ptr<Completion>& files) { files->done(); }
  // Writes the user's settings as they are now, then reports `settings`
  // done; at once where none are kept.
  virtual void save_settings(const std::shared_ptr<Completion>& settings) { settings->done(); }
  // Returns once `workers` is done or at `deadline`, whichever comes first.
  virtual void wait_for_workers(const std::shared_ptr<Completion>& workers,
                                Clock::time_point deadline) = 0;
  // Gives up the exclusive use of any serial port a worker did not close in time.
  virtual void release_serial_ports() = 0;
  // Ends the process with this status.
  virtual void exit(int status) = 0;
};

// The one way both programs end, whatever asked for it: Shutdown to both
// workers, the recording files closed and the settings written, a wait for
// all four of at most
// kShutdownBound, the release of serial ports, exit with status 0.
void end_program(const Sender<BleCommand>& ble, const Sender<UartCommand>& uart, Clock& clock,
                 EndingSteps& steps);

// How long past its own bound an ending may take before the guard ends the
// process in its place.
inline constexpr std::chrono::milliseconds kEndingGrace{250};

// Ends the process from a thread of its own when an ending that was asked for
// has not ended it in time: the thread that should have may be stuck, writing
// to a standard output nobody reads. `end_now` releases what the process holds
// outside itself and exits; it runs at most once.
class EndingGuard {
 public:
  // Copies share the one guard.
  explicit EndingGuard(std::function<void()> end_now);
  // Any thread: the process must be gone within `bound` from now. An earlier
  // deadline wins over a later one.
  void arm(Clock::duration bound) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Starts the thread that turns an ending signal into ExitApp, so that it ends
// the program the way the page's exit_app does, with `guard` armed for the
// ending's bound. hold_ending_signals must have run first; without it the
// thread ends at once.
void watch_ending_signals(EventProxy events, std::optional<EndingGuard> guard = std::nullopt);

// The guard's ending: the serial ports let go, the files, the sessions' last
// readings and the settings written out as far as the disk allows within
// kEndingGrace, and exit with status 0.
[[noreturn]] void end_at_once(const std::function<void()>& release_serial_ports, OpenFiles* files,
                              const Sender<SessionCommand>& sessions = {},
                              const SettingsStore* settings = nullptr);

}  // namespace lumerith
