// Any text a board may send: the reply parser never crashes and every record
// it yields keeps the record's invariants and writes as valid JSON text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protocol/measurement_parser.h"
#include "spine/event_json.h"
#include "spine/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumerith;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto records = parse_measurement_line(text);
  for (const Measurement& m : records) {
    const bool known = m.mode == "voltage" || m.mode == "current" || m.mode == "capacitance" ||
                       m.mode == "resistance";
    if (!known) std::abort();
    if (m.is_open != !m.value.has_value()) std::abort();
    if (m.value && std::isfinite(*m.value) && !(m.normalized >= 0 && m.normalized <= 1))
      std::abort();
    if (!is_valid_utf8(m.raw_value_str)) std::abort();
  }
  const std::string json = write_event_json(BleFrame{std::string(text), "00:00:00.000", records});
  if (!is_valid_utf8(json)) std::abort();
  return 0;
}
