/*
 * Turns the connect, disconnect and readings events of two links into Begin, Readings and End
 * commands for the session store. take() first expires sessions kept waiting too long, then passes
 * the event to the link it concerns. When a link drops, its live id moves into the Gone record; a
 * timely reconnect moves it back, so the store sees one session across the gap. Both links draw
 * their ids from last_live_, so no two sessions share one.
 */
#include "session/session_tracker.h"

#include <chrono>
#include <cmath>
#include <utility>

namespace lumerith {

std::int64_t unix_ms(EventInstant at) {
  return std::chrono::floor<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

SessionTracker::SessionTracker(Sender<SessionCommand> store, EventProxy events)
    : store_(std::move(store)), events_(std::move(events)) {}

void SessionTracker::take(const AppEvent& event, EventInstant now) {
  // An event that carries the default instant has no time of its own and counts as happening now.
  const auto when = [&](EventInstant at) { return at == EventInstant{} ? now : at; };
  expire(ble_, now);
  expire(uart_, now);
  if (const auto* frame = std::get_if<BleFrame>(&event)) {
    readings(ble_, frame->parsed, when(frame->at));
  } else if (const auto* rx = std::get_if<UartRx>(&event)) {
    readings(uart_, rx->parsed, when(rx->at));
  } else if (const auto* connected = std::get_if<BleConnected>(&event)) {
    // The new name and device must be set before came(), which compares them with those in the
    // Gone record.
    end(ble_, now);
    ble_.name = connected->device.is_sim ? "simulator" : "ble";
    ble_.device = connected->device.name;
    came(ble_, connected->reconnected, now);
  } else if (const auto* gone = std::get_if<BleDisconnected>(&event)) {
    // went() copies name and device into the Gone record, so they are reset only afterwards.
    went(ble_, gone->coming_back, now);
    ble_.name = "ble";
    ble_.device.clear();
  } else if (const auto* port = std::get_if<UartConnected>(&event)) {
    end(uart_, now);
    uart_.device = port->config.port_name;
    came(uart_, port->reconnected, now);
  } else if (const auto* gone = std::get_if<UartDisconnected>(&event)) {
    went(uart_, gone->coming_back, now);
    uart_.device.clear();
  }
}

void SessionTracker::went(Link& link, bool coming_back, EventInstant now) {
  // The user ended it, or the worker gave up on it: a session kept waiting
  // ended when its link went.
  end_gone(link);
  if (link.live == 0) return;
  if (!coming_back) {
    end(link, now);
    return;
  }
  link.gone = Gone{std::exchange(link.live, 0), link.name, link.device, unix_ms(now)};
}

void SessionTracker::came(Link& link, bool reconnected, EventInstant now) {
  if (!link.gone) return;
  const Gone& gone = *link.gone;
  // The worker may find the port under a new number; the user may pick the same board.
  const bool same = gone.name == link.name && (reconnected || gone.device == link.device);
  // A return after exactly 600,000 ms still goes on; at 600,001 expire() has already ended the
  // session.
  if (same && unix_ms(now) - gone.at_ms <= std::chrono::milliseconds(kSessionGap).count()) {
    link.live = gone.live;
    link.gone.reset();
    return;
  }
  end_gone(link);
}

void SessionTracker::end_gone(Link& link) {
  if (!link.gone) return;
  (void)store_.send(session_cmd::End{link.gone->live, link.gone->at_ms});
  link.gone.reset();
}

void SessionTracker::expire(Link& link, EventInstant now) {
  if (link.gone &&
      unix_ms(now) - link.gone->at_ms > std::chrono::milliseconds(kSessionGap).count()) {
    end_gone(link);
  }
}

void SessionTracker::readings(Link& link, const std::vector<Measurement>& parsed, EventInstant at) {
  if (parsed.empty()) return;
  const std::int64_t t = unix_ms(at);
  // Begin goes out before the first readings, so the store knows the id they name.
  if (link.live == 0) {
    link.live = ++last_live_;
    (void)store_.send(session_cmd::Begin{link.live, link.name, link.device, t});
  }
  session_cmd::Readings batch{link.live, {}};
  batch.readings.reserve(parsed.size());
  for (const Measurement& m : parsed) {
    SessionReading r{t, m.mode, std::nullopt, m.unit, m.is_open};
    // An open or non-finite reading is still recorded, only without a value.
    if (!m.is_open && m.value && std::isfinite(*m.value)) r.value = m.value;
    batch.readings.push_back(std::move(r));
  }
  if (store_.offer(std::move(batch)) == Offered::Dropped) {
    (void)events_.send(HistoryError{std::string(kHistoryDropped)});
  }
}

void SessionTracker::end(Link& link, EventInstant now) {
  if (link.live == 0) return;
  (void)store_.send(session_cmd::End{std::exchange(link.live, 0), unix_ms(now)});
}

void SessionTracker::end_all(EventInstant now, std::function<void()> done) {
  // A session whose link went ended then, not now.
  end_gone(ble_);
  end_gone(uart_);
  ble_.live = 0;
  uart_.live = 0;
  // `done` is copied into the command, which leaves it callable here if the send fails. The live
  // ids were cleared without an End each; Close carries the time for them.
  session_cmd::Close close{unix_ms(now), done};
  // A store that is gone has nothing to write out.
  if (!store_.send(std::move(close))) done();
}

}  // namespace lumerith
