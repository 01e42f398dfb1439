// Arbitrary notifications through a connection's line buffer: every posted
// line is valid UTF-8, trimmed, non-empty and within the cap; the posted lines
// and the text still held account for every character received (after each
// notification's own U+FFFD replacement); the cuts fall where a plain reading
// of the text, one character at a time, puts them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ble/line_buffer.h"
#include "protocol/measurement_parser.h"
#include "spine/text.h"
#include "support/event_recorder.h"

namespace lumerith {
namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

bool is_terminator(char c) { return c == '\r' || c == '\n'; }

bool has_terminator(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// The posted lines, each checked: only frames, each within the cap.
std::vector<std::string> lines_in(const std::vector<AppEvent>& events, std::size_t cap) {
  std::vector<std::string> lines;
  for (const auto& event : events) {
    const auto* frame = std::get_if<BleFrame>(&event);
    check(frame != nullptr);
    const std::string& raw = frame->raw;
    check(!raw.empty());
    check(raw.size() <= cap);
    check(is_valid_utf8(raw));
    check(trim_white_space(raw) == raw);
    check(!has_terminator(raw));
    lines.push_back(raw);
  }
  return lines;
}

std::size_t character_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// The lines and the held text of a reader that takes one character at a
// time: a terminator ends the line, and so does the cap.
struct Reading {
  std::vector<std::string> lines;
  std::string held;
};

Reading read_plainly(std::string_view text, std::size_t cap) {
  Reading r;
  const auto end_line = [&] {
    const std::string_view trimmed = trim_white_space(r.held);
    if (!trimmed.empty()) r.lines.emplace_back(trimmed);
    r.held.clear();
  };
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = character_length(static_cast<unsigned char>(text[i]));
    const std::string_view c = text.substr(i, n);
    i += n;
    if (is_terminator(c[0])) {
      end_line();
      continue;
    }
    if (r.held.size() + c.size() > cap) end_line();
    r.held.append(c);
    if (r.held.size() == cap) end_line();
  }
  return r;
}

// The lines, in order, with only white space before, between and after them.
bool accounts_for(std::string_view text, const std::vector<std::string>& lines) {
  std::size_t at = 0;
  for (const std::string& line : lines) {
    const std::string_view rest = text.substr(at);
    const std::string_view trimmed = trim_white_space(rest);
    if (trimmed.empty()) return false;
    at += static_cast<std::size_t>(trimmed.data() - rest.data());
    if (text.compare(at, line.size(), line) != 0) return false;
    at += line.size();
  }
  return trim_white_space(text.substr(at)).empty();
}

}  // namespace
}  // namespace lumerith

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumerith;
  if (size == 0) return 0;
  // First byte: the cap (0xFF: the real one); then pieces of one length byte
  // and that many bytes, each one notification.
  const std::size_t asked = data[0] == 0xFF ? LineBuffer::kMaxLineBytes : data[0];
  const std::size_t cap = std::max(asked, LineBuffer::kMinLineBytes);
  auto sink = std::make_shared<testing::EventRecorder>();
  LineBuffer buffer(EventProxy(sink), &parse_measurement_line, asked);
  std::string received;
  for (std::size_t i = 1; i < size;) {
    const std::size_t n = std::min<std::size_t>(data[i], size - i - 1);
    ++i;
    const std::span<const std::uint8_t> packet(data + i, n);
    i += n;
    received += decode_utf8_lossy(packet);
    buffer.on_notification(packet);
    const std::string held = buffer.buffered();
    check(held.size() < cap);
    check(is_valid_utf8(held));
    check(!has_terminator(held));
  }
  check(is_valid_utf8(received));
  const std::string held = buffer.buffered();
  check(received.size() >= held.size());
  check(received.compare(received.size() - held.size(), held.size(), held) == 0);
  const std::vector<std::string> lines = lines_in(sink->events(), cap);
  check(accounts_for(std::string_view(received).substr(0, received.size() - held.size()), lines));
  const Reading plain = read_plainly(received, cap);
  check(plain.lines == lines);
  check(plain.held == held);
  return 0;
}
