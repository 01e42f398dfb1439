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
  links_.follow(event);
  if (const LinkReadings found = links_.of(event); found.parsed) {
    readings(found.link == "uart" ? uart_ : ble_, found, now);
  } else if (const auto* connected = std::get_if<BleConnected>(&event)) {
    end(ble_, now);
    ble_.device = connected->device.name;
  } else if (std::holds_alternative<BleDisconnected>(event)) {
    end(ble_, now);
    ble_ = Link{};
  } else if (const auto* port = std::get_if<UartConnected>(&event)) {
    end(uart_, now);
    uart_.device = port->config.port_name;
  } else if (std::holds_alternative<UartDisconnected>(event)) {
    end(uart_, now);
    uart_.device.clear();
  }
}

void SessionTracker::readings(Link& link, const LinkReadings& found, EventInstant now) {
  const std::vector<Measurement>& parsed = *found.parsed;
  if (parsed.empty()) return;
  const std::int64_t t = unix_ms(found.at == EventInstant{} ? now : found.at);
  if (link.live == 0) {
    link.live = ++last_live_;
    (void)store_.send(session_cmd::Begin{link.live, std::string(found.link), link.device, t});
  }
  session_cmd::Readings batch{link.live, {}};
  batch.readings.reserve(parsed.size());
  for (const Measurement& m : parsed) {
    SessionReading r{t, m.mode, std::nullopt, m.unit, m.is_open};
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
  ble_.live = 0;
  uart_.live = 0;
  session_cmd::Close close{unix_ms(now), done};
  // A store that is gone has nothing to write out.
  if (!store_.send(std::move(close))) done();
}

}  // namespace lumerith
