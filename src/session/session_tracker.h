#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "spine/app_event.h"
#include "spine/command_queue.h"
#include "spine/commands.h"
#include "spine/event_proxy.h"
#include "spine/link_readings.h"

namespace lumerith {

// "History is losing readings…": told once each time the store's queue fills.
inline constexpr std::string_view kHistoryDropped =
    "History is losing readings: the session store does not keep up with the disk; readings are "
    "left out until it does";

// The lives of the links' sessions, on the UI thread, from the events the
// page gets: a link's session begins with its first reading after it
// connects and ends when it disconnects; the BLE link (board or simulator)
// and the serial port have one each. Its readings are those the readings
// file gets. It offers them to the store and never waits.
class SessionTracker {
 public:
  SessionTracker(Sender<SessionCommand> store, EventProxy events);
  // Every event on its way to the page, with the time a file row would name.
  void take(const AppEvent& event, EventInstant now);
  // The ending: every live session ended and written out, then `done`.
  void end_all(EventInstant now, std::function<void()> done);

 private:
  struct Link {
    std::string device;      // the board's name or the port
    std::uint64_t live = 0;  // the session begun, 0 before the first reading
  };
  void readings(Link& link, const LinkReadings& readings, EventInstant now);
  void end(Link& link, EventInstant now);

  Sender<SessionCommand> store_;
  EventProxy events_;
  ReadingLinks links_;
  Link ble_;
  Link uart_;
  std::uint64_t last_live_ = 0;
};

// Unix milliseconds.
std::int64_t unix_ms(EventInstant at);

}  // namespace lumerith
