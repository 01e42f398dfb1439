#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "spine/event_proxy.h"
#include "spine/records.h"

namespace lumerith {

using LineParser = std::vector<Measurement> (*)(std::string_view line);

// The text a board notified after its last line terminator, with the handler
// that cuts it into lines and posts each as ble_frame. One per connection.
class LineBuffer {
 public:
  // A board that never ends a line cannot grow the buffer past this: reaching
  // it counts as a line end.
  static constexpr std::size_t kMaxLineBytes = 64 * 1024;
  // A cut must be able to hold the longest UTF-8 character.
  static constexpr std::size_t kMinLineBytes = 4;

  LineBuffer(EventProxy events, LineParser parse, std::size_t max_line_bytes = kMaxLineBytes);

  // One notification's bytes, on the system callback thread.
  void on_notification(std::span<const std::uint8_t> bytes);

  // The text held after the last line end.
  std::string buffered() const;

 private:
  void post_line(std::string_view line);

  mutable std::mutex mutex_;
  std::string text_;
  EventProxy events_;
  LineParser parse_;
  std::size_t max_line_bytes_;
};

}  // namespace lumerith
