/*
 * Splits received text at each CR or LF and appends the measurements of every line to the caller's
 * vector. An unfinished last line waits in carried_ until the next call puts it in front of its
 * text.
 */
#include "uart/telemetry_lines.h"

#include <iterator>
#include <utility>

#include "protocol/measurement_parser.h"

namespace lumerith {
namespace {

void read_line(std::string_view line, std::vector<Measurement>& out) {
  if (line.empty()) return;
  if (out.empty()) {
    out = parse_measurement_line(line);
    return;
  }
  auto more = parse_measurement_line(line);
  out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

}  // namespace

void TelemetryLines::read(std::string_view text, bool cut_mid_line, std::vector<Measurement>& out) {
  std::string joined;
  if (!carried_.empty()) {
    joined = std::exchange(carried_, {});
    joined.append(text);
    text = joined;
  }
  for (;;) {
    const std::size_t end = text.find_first_of("\r\n");
    if (end == std::string_view::npos) break;
    read_line(text.substr(0, end), out);
    // For CR LF the next pass finds an empty line, which read_line skips.
    text.remove_prefix(end + 1);
  }
  if (cut_mid_line && !text.empty() && text.size() < carry_limit_) {
    carried_.assign(text);
  } else {
    read_line(text, out);
  }
}

}  // namespace lumerith
