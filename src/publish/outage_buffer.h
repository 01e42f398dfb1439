#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "spine/clock.h"

namespace lumerith {

// One reading's message on its way to the broker.
struct OutgoingMessage {
  std::string topic;
  std::string payload;
  Clock::time_point queued_at{};
};

// How long and how much the buffer keeps while the broker is away.
struct OutageLimits {
  Clock::duration max_age = std::chrono::hours(1);
  std::size_t max_bytes = std::size_t{64} << 20;
};

// The bounds a start may give the buffer: from a second to a week, and from
// 4 KiB (a few readings) to 1 GiB (what a workbench may take of a machine).
inline constexpr std::int64_t kMinBufferSeconds = 1;
inline constexpr std::int64_t kMaxBufferSeconds = 7 * 24 * 3600;
inline constexpr std::int64_t kMinBufferBytes = 4096;
inline constexpr std::int64_t kMaxBufferBytes = std::int64_t{1} << 30;

// The messages waiting for the broker, oldest first. Whatever would take it
// past its bounds goes from the front: the oldest readings are the first lost.
class OutageBuffer {
 public:
  explicit OutageBuffer(OutageLimits limits) : limits_(limits) {}

  // Queues at the back; returns how many old messages went to make room.
  std::size_t push(OutgoingMessage message);
  // Puts messages sent but not delivered back before the others, in their
  // order; returns how many went to keep to the bound.
  std::size_t put_back(std::deque<OutgoingMessage>& messages);
  // Drops what has waited longer than the limit; returns how many.
  std::size_t expire(Clock::time_point now);
  // When the oldest message gets too old, if there is one.
  std::optional<Clock::time_point> expires_at() const;

  const OutageLimits& limits() const { return limits_; }
  bool empty() const { return messages_.empty(); }
  std::size_t size() const { return messages_.size(); }
  std::size_t bytes() const { return bytes_; }
  OutgoingMessage take_front();
  // Everything goes; returns how many.
  std::size_t clear();

  static std::size_t weight(const OutgoingMessage& m) {
    return m.topic.size() + m.payload.size() + sizeof(OutgoingMessage);
  }

 private:
  std::size_t keep_to_bytes();

  OutageLimits limits_;
  std::deque<OutgoingMessage> messages_;
  std::size_t bytes_ = 0;
};

}  // namespace lumerith
