#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "spine/records.h"

namespace lumerith {

// The readings of received text, line by line: boards end their lines with
// LF, CR LF or CR alone, so one chunk may hold several lines. A line that a
// full chunk cuts is read once the next chunk brings its rest.
class TelemetryLines {
 public:
  // Lines shorter than this are carried over a cut; a longer one is read in
  // pieces, one per chunk.
  explicit TelemetryLines(std::size_t carry_limit) : carry_limit_(carry_limit) {}

  // Appends the readings of `text`, a chunk's whole text with its line ends.
  // `cut_mid_line`: the chunk ended only because it was full, so its last
  // line may go on.
  void read(std::string_view text, bool cut_mid_line, std::vector<Measurement>& out);

  // Drops a line carried over, for text that does not follow on.
  void forget() { carried_.clear(); }

 private:
  std::size_t carry_limit_;
  std::string carried_;
};

}  // namespace lumerith
