#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "spine/app_event.h"
#include "spine/command_queue.h"
#include "spine/commands.h"
#include "spine/event_proxy.h"

namespace lumerith {

// "History is losing readings…": told once each time the store's queue fills.
inline constexpr std::string_view kHistoryDropped =
    "History is losing readings: the session store does not keep up with the disk; readings are "
    "left out until it does";

// The lives of the links' sessions, on the UI thread, from the events the
// page gets: a link's session begins with its first reading after it
// connects and ends when it disconnects; the BLE link (board or simulator)
// and the serial port have one each. A link that drops while its worker
// brings it back keeps its session for kSessionGap: back in time (by the
// worker, or the user's Connect to the same device) it goes on after a gap;
// otherwise the session ended when the link went. Its readings are those the
// readings file gets. It offers them to the store and never waits.
inline constexpr std::chrono::minutes kSessionGap{10};

class SessionTracker {
 public:
  SessionTracker(Sender<SessionCommand> store, EventProxy events);
  // Every event on its way to the page, with the time a file row would name.
  void take(const AppEvent& event, EventInstant now);
  // The ending: every live session ended and written out, then `done`.
  void end_all(EventInstant now, std::function<void()> done);

 private:
  // The session of a link that went while its worker brings it back, kept
  // until it is known whether it comes back in time.
  struct Gone {
    std::uint64_t live = 0;
    std::string name;
    std::string device;
    std::int64_t at_ms = 0;  // when the link went: the session's end if it does not come back
  };
  struct Link {
    std::string name;        // "ble", "simulator", "uart"
    std::string device;      // the board's name or the port
    std::uint64_t live = 0;  // the session begun, 0 before the first reading
    std::optional<Gone> gone;
  };
  void readings(Link& link, const std::vector<Measurement>& parsed, EventInstant at);
  void end(Link& link, EventInstant now);
  void went(Link& link, bool coming_back, EventInstant now);
  // After `name` and `device` are set: goes on with the session that went, or ends it.
  void came(Link& link, bool reconnected, EventInstant now);
  void end_gone(Link& link);
  void expire(Link& link, EventInstant now);

  Sender<SessionCommand> store_;
  EventProxy events_;
  Link ble_{"ble", "", 0, std::nullopt};
  Link uart_{"uart", "", 0, std::nullopt};
  std::uint64_t last_live_ = 0;
};

// Unix milliseconds.
std::int64_t unix_ms(EventInstant at);

}  // namespace lumerith
