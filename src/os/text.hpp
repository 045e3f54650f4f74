// UTF-8 <-> UTF-16 conversion for the platform boundary.
#pragma once

#include <string>
#include <string_view>

namespace os {

// Invalid UTF-8 sequences become U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);
// Unpaired surrogates become U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);
// True when the text is well-formed UTF-8 (no surrogate code points, no overlongs).
bool is_valid_utf8(std::string_view text);
// True when the text holds no unpaired surrogate.
bool is_valid_utf16(std::u16string_view text);

}  // namespace os
