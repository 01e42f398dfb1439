/*
 * Picks the readings out of the event stream, numbers them per link and offers each event's
 * readings to the publisher's queue as one batch. Start and stop events switch the offering on and
 * off. Readings the queue does not take are added up, and the count travels with the next batch.
 */
#include "publish/publish_feed.h"

#include <chrono>
#include <cmath>
#include <utility>

namespace lumerith {

PublishFeed::PublishFeed(Sender<PublishCommand> publisher, EventProxy events)
    : publisher_(std::move(publisher)), events_(std::move(events)) {}

std::uint64_t& PublishFeed::seq_of(std::string_view link) {
  if (link == "uart") return uart_seq_;
  return link == "simulator" ? simulator_seq_ : ble_seq_;
}

void PublishFeed::take(const AppEvent& event, EventInstant now) {
  links_.follow(event);
  if (std::holds_alternative<PublishingStarted>(event)) {
    publishing_ = true;
    lost_ = 0;
    return;
  }
  if (std::holds_alternative<PublishingStopped>(event)) {
    publishing_ = false;
    return;
  }
  const LinkReadings found = links_.of(event);
  if (!found.parsed || found.parsed->empty()) return;
  std::uint64_t& seq = seq_of(found.link);
  // Numbers run on while nothing is published, so a subscriber sees a gap in seq rather than a
  // restart.
  if (!publishing_) {
    seq += found.parsed->size();
    return;
  }
  const EventInstant at = found.at == EventInstant{} ? now : found.at;
  const std::int64_t t_ms =
      std::chrono::floor<std::chrono::milliseconds>(at.time_since_epoch()).count();
  publish_cmd::Readings batch;
  batch.readings.reserve(found.parsed->size());
  for (const Measurement& m : *found.parsed) {
    PublishedReading r;
    r.t_ms = t_ms;
    r.seq = ++seq;
    r.link = std::string(found.link);
    r.mode = m.mode;
    // JSON has no number for infinity or NaN, so only a finite value is passed on.
    if (!m.is_open && m.value && std::isfinite(*m.value)) r.value = m.value;
    r.unit = m.unit;
    r.open = m.is_open;
    r.raw = *found.raw;
    batch.readings.push_back(std::move(r));
  }
  const std::size_t count = batch.readings.size();
  batch.lost = lost_;
  switch (publisher_.offer(std::move(batch))) {
    case Offered::Queued:
      lost_ = 0;
      return;
    case Offered::Dropped:
      (void)events_.send(PublishingError{std::string(kPublishingDropped)});
      [[fallthrough]];
    case Offered::DroppedAgain:
      // lost_ still holds what this batch carried: 3 left out before and 2 now make 5, which the
      // next batch reports.
      lost_ += count;
      return;
    case Offered::Closed:
      return;
  }
}

}  // namespace lumerith
