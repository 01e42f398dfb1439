#pragma once

#include <cstdint>
#include <string_view>

#include "spine/app_event.h"
#include "spine/command_queue.h"
#include "spine/commands.h"
#include "spine/event_proxy.h"
#include "spine/link_readings.h"

namespace lumerith {

// "Publishing is losing readings…": told once each time the publisher's queue fills.
inline constexpr std::string_view kPublishingDropped =
    "Publishing is losing readings: the publisher does not keep up with the links; readings are "
    "left out, and counted in dropped, until it does";

// The readings a lab's broker gets, on the UI thread, from the events the
// page gets: those delivered between publishing_started and
// publishing_stopped, each numbered per link from the program's start. It
// offers them to the publisher's thread and never waits.
class PublishFeed {
 public:
  PublishFeed(Sender<PublishCommand> publisher, EventProxy events);
  // Every event on its way to the page, with the time a file row would name.
  void take(const AppEvent& event, EventInstant now);

 private:
  std::uint64_t& seq_of(std::string_view link);

  Sender<PublishCommand> publisher_;
  EventProxy events_;
  ReadingLinks links_;
  bool publishing_ = false;
  std::uint64_t lost_ = 0;  // left out since the last readings the queue took
  std::uint64_t ble_seq_ = 0;
  std::uint64_t simulator_seq_ = 0;
  std::uint64_t uart_seq_ = 0;
};

}  // namespace lumerith
