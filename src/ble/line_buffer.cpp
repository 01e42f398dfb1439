/*
 * Turns notification bytes into text, joins it to what was left over, and posts each finished line
 * as a BleFrame. The mutex is held from the append to the final erase, posting included, so
 * post_line must not lock it again.
 */
#include "ble/line_buffer.h"

#include <algorithm>

#include "spine/text.h"

namespace lumerith {
namespace {

// The largest cut of at most `limit` bytes that ends on a character boundary
// of the (valid UTF-8) text.
std::size_t boundary_at_most(std::string_view text, std::size_t limit) {
  if (limit >= text.size()) return text.size();
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  // With limit 4 and "abc" followed by a three-byte character, the cut steps back from 4 to 3.
  // Zero would consume nothing and loop forever, so the limit is used instead.
  return cut == 0 ? limit : cut;
}

}  // namespace

LineBuffer::LineBuffer(EventProxy events, LineParser parse, std::size_t max_line_bytes)
    : events_(std::move(events)),
      parse_(parse),
      max_line_bytes_(std::max(max_line_bytes, kMinLineBytes)) {}

void LineBuffer::on_notification(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  const std::string text = decode_utf8_lossy(bytes);
  std::lock_guard lock(mutex_);
  text_.append(text);
  std::string_view rest(text_);
  std::size_t consumed = 0;
  for (;;) {
    // Only a terminator within reach of the cap can end this line.
    const std::size_t end = rest.substr(0, max_line_bytes_ + 1).find_first_of("\r\n");
    if (end != std::string_view::npos && end <= max_line_bytes_) {
      post_line(rest.substr(0, end));
      // Drops the terminator too. "\r\n" therefore ends a line twice, and post_line discards the
      // empty second one.
      rest.remove_prefix(end + 1);
      consumed += end + 1;
    } else if (rest.size() >= max_line_bytes_) {
      const std::size_t cut = boundary_at_most(rest, max_line_bytes_);
      post_line(rest.substr(0, cut));
      rest.remove_prefix(cut);
      consumed += cut;
    } else {
      break;
    }
  }
  // Erased once at the end, because `rest` views text_ and an earlier erase would invalidate it.
  text_.erase(0, consumed);
}

std::string LineBuffer::buffered() const {
  std::lock_guard lock(mutex_);
  return text_;
}

void LineBuffer::post_line(std::string_view line) {
  const std::string_view trimmed = trim_white_space(line);
  if (trimmed.empty()) return;
  const auto at = std::chrono::system_clock::now();
  (void)events_.send(BleFrame{std::string(trimmed), event_timestamp(at), parse_(trimmed), at});
}

}  // namespace lumerith
