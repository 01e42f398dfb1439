/*
 * Gathers the bytes up to each LF in line_ and hands the finished line on, so one line may arrive
 * over several feeds.
 */
#include "host/line_reader.h"

namespace lumerith {

void LineReader::feed(std::string_view bytes, const OnLine& on_line) {
  while (!bytes.empty()) {
    const std::size_t lf = bytes.find('\n');
    take(bytes.substr(0, lf));
    if (lf == std::string_view::npos) return;
    end_line(on_line);
    bytes.remove_prefix(lf + 1);
  }
}

void LineReader::finish(const OnLine& on_line) {
  if (!line_.empty() || too_long_) end_line(on_line);
}

void LineReader::take(std::string_view piece) {
  if (too_long_) return;
  // One byte over the cap may still be the CR of a CR LF.
  if (line_.size() + piece.size() > cap_ + 1) {
    too_long_ = true;
    // Swapping with an empty string gives the buffer back at once; clear() may keep it.
    std::string().swap(line_);
    return;
  }
  line_.append(piece);
}

void LineReader::end_line(const OnLine& on_line) {
  if (!too_long_) {
    std::string_view line = line_;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // With a cap of 4, "abcd\r" goes out as "abcd", while "abcde" passes take() and is dropped
    // here.
    if (line.size() <= cap_) on_line(line);
  }
  too_long_ = false;
  line_.clear();
}

}  // namespace lumerith
