#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "spine/result.h"

namespace lumerith {

// The bytes of a payload typed as hex pairs ("48 65-6C,6c 0x6F"), or the
// text that tells the user what is wrong with it.
Result<std::vector<std::uint8_t>> decode_hex_payload(std::string_view payload);

}  // namespace lumerith
