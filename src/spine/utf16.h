#pragma once

#include <string>
#include <string_view>

namespace lumerith {

// UTF-16 text, as Windows keeps names, to UTF-8; each unpaired surrogate
// becomes U+FFFD.
std::string utf8_from_utf16(std::u16string_view text);

// UTF-8 text to UTF-16; each invalid sequence becomes U+FFFD, as in
// decode_utf8_lossy.
std::u16string utf16_from_utf8(std::string_view text);

}  // namespace lumerith
