// Events built from arbitrary bytes: the written text is always valid UTF-8,
// parses as strict JSON (so as a JavaScript expression), and reads back to the
// same values, invalid UTF-8 turned into U+FFFD and non-finite numbers into null.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "spine/event_json.h"
#include "spine/text.h"

namespace {

// Hands out pieces of the fuzzer's input.
struct Input {
  const std::uint8_t* data;
  std::size_t size;
  // Once the input has run out this yields 0 and leaves the pointer alone, so short inputs still
  // build a whole event.
  std::uint8_t byte() { return size ? (--size, *data++) : 0; }
  double number() {
    double d = 0;
    std::uint8_t raw[8] = {};
    for (auto& b : raw) b = byte();
    // Copies the bit pattern, so NaN, infinities and subnormals all turn up; bytes past the end of
    // the input count as zero.
    std::memcpy(&d, raw, sizeof d);
    return d;
  }
  std::string text() {
    // The length byte is capped at what is left. min takes size by reference and so sees it after
    // byte() has taken one: with 05 41 42 left, n is min(5, 2) = 2 and the text is "AB".
    const std::size_t n = std::min<std::size_t>(byte(), size);
    std::string s(reinterpret_cast<const char*>(data), n);
    data += n;
    size -= n;
    return s;
  }
};

void check(bool ok) {
  if (!ok) std::abort();
}

bool same_number(const nlohmann::json& j, double d) {
  if (!std::isfinite(d)) return j.is_null();
  // Exact comparison, with no tolerance: the written digits must give back the same double.
  return j.is_number() && j.get<double>() == d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumerith;
  Input in{data, size};
  const int kind = in.byte() % 4;
  const std::string a = in.text(), b = in.text();
  const double x = in.number();
  AppEvent event;
  if (kind == 0) {
    event = BleError{a};
  } else if (kind == 1) {
    // Braces evaluate left to right, so the byte is drawn before the number and a given input
    // always builds the same event.
    event = UartRx{a, b, in.byte(), "t", {{"voltage", x, a, "V", false, in.number()}}};
  } else if (kind == 2) {
    // Shifts a byte from 0..255 to -128..127.
    event = BleScanResults{{{a, b, 1, static_cast<std::int16_t>(in.byte() - 128), true}}};
  } else {
    event = WindowInfo{1, 2, x, 3, 4, true};
  }
  const std::string json = write_event_json(event);
  check(is_valid_utf8(json));
  // With exceptions off, a parse failure comes back as a discarded value, which the next check
  // turns into an abort.
  const auto parsed = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  check(!parsed.is_discarded());
  const auto& payload = parsed["payload"];
  if (kind == 0) {
    check(payload.get<std::string>() == decode_utf8_lossy(a));
  } else if (kind == 1) {
    check(payload["raw"].get<std::string>() == decode_utf8_lossy(a));
    check(payload["hex"].get<std::string>() == decode_utf8_lossy(b));
    check(same_number(payload["parsed"][0]["value"], x));
    // This number was drawn inside the initializer and has no local, so the expected value is
    // taken from the event.
    check(same_number(payload["parsed"][0]["normalized"],
                      std::get<UartRx>(event).parsed[0].normalized));
  } else if (kind == 2) {
    check(payload[0]["name"].get<std::string>() == decode_utf8_lossy(a));
  } else {
    check(same_number(payload["scale_factor"], x));
  }
  check(delivery_script(event) == "window.onBackendEvent && window.onBackendEvent(" + json + ");");
  return 0;
}
