/*
 * Keeps messages in a deque, oldest first, with a running total of their weights. Each way in adds
 * a message's weight and then trims the front, and each way out subtracts it, so the total always
 * matches the deque.
 */
#include "publish/outage_buffer.h"

#include <utility>

namespace lumerith {

std::size_t OutageBuffer::push(OutgoingMessage message) {
  bytes_ += weight(message);
  messages_.push_back(std::move(message));
  return keep_to_bytes();
}

std::size_t OutageBuffer::put_back(std::deque<OutgoingMessage>& messages) {
  // Back to front, because each push_front lands before the last: A, B ahead of C gives A, B, C.
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    bytes_ += weight(*it);
    messages_.push_front(std::move(*it));
  }
  messages.clear();
  return keep_to_bytes();
}

std::size_t OutageBuffer::keep_to_bytes() {
  std::size_t dropped = 0;
  // The newest message stays even alone over the bound.
  while (bytes_ > limits_.max_bytes && messages_.size() > 1) {
    (void)take_front();
    ++dropped;
  }
  return dropped;
}

std::size_t OutageBuffer::expire(Clock::time_point now) {
  std::size_t dropped = 0;
  while (!messages_.empty() && now - messages_.front().queued_at > limits_.max_age) {
    (void)take_front();
    ++dropped;
  }
  return dropped;
}

std::optional<Clock::time_point> OutageBuffer::expires_at() const {
  if (messages_.empty()) return std::nullopt;
  // One tick past the limit, since expire() keeps a message whose age equals max_age; waking
  // exactly then would drop nothing.
  return messages_.front().queued_at + limits_.max_age + Clock::duration(1);
}

OutgoingMessage OutageBuffer::take_front() {
  OutgoingMessage message = std::move(messages_.front());
  messages_.pop_front();
  bytes_ -= weight(message);
  return message;
}

std::size_t OutageBuffer::clear() {
  const std::size_t n = messages_.size();
  messages_.clear();
  bytes_ = 0;
  return n;
}

}  // namespace lumerith
