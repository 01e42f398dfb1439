#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "spine/records.h"
#include "spine/result.h"

namespace lumerith {

// Every reading in one board reply, in order. Segments are separated by
// commas only; a segment that cannot be read is dropped without a trace.
std::vector<Measurement> parse_measurement_line(std::string_view text);

// One comma-free segment, or the reason it is not a reading.
Result<Measurement> parse_measurement_segment(std::string_view segment);

// A board number: optional sign, digits with an optional point and fraction,
// an optional exponent; or inf, infinity, nan in any case. The whole text must
// match. Independent of the process locale.
std::optional<double> parse_board_number(std::string_view text);

// Fixed notation with exactly two decimals ("3.14"), or "inf", "-inf", "NaN".
// Independent of the process locale.
std::string format_hundredths(double value);

}  // namespace lumerith
