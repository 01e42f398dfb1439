// Any HEX payload the user may type: decoding never crashes, and a decoded
// payload reads back to the same bytes once written as hex text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "spine/text.h"
#include "uart/hex_payload.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumerith;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto decoded = decode_hex_payload(text);
  if (decoded.ok()) {
    auto again = decode_hex_payload(hex_text(decoded.value()));
    if (!again.ok() || again.value() != decoded.value()) std::abort();
  } else if (decoded.error().empty()) {
    std::abort();
  }
  return 0;
}
