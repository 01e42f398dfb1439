#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace lumerith {

// Cuts a byte stream, fed in pieces as it is read, into lines at LF. A line
// longer than `cap` bytes is skipped up to its LF without being kept, so the
// reader never holds more than the cap whatever comes in. A CR right before
// the LF ends the line with it; any other byte, NUL included, is the line's.
class LineReader {
 public:
  using OnLine = std::function<void(std::string_view)>;

  explicit LineReader(std::size_t cap) : cap_(cap) {}

  // Hands each line that `bytes` completes, and is within the cap, to `on_line`.
  void feed(std::string_view bytes, const OnLine& on_line);
  // End of input: a last line without LF is a line too.
  void finish(const OnLine& on_line);

 private:
  void take(std::string_view piece);
  void end_line(const OnLine& on_line);

  std::size_t cap_;
  std::string line_;
  bool too_long_ = false;
};

}  // namespace lumerith
