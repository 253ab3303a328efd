// Conversions between the UTF-8 of Linux file names and command lines and
// the UTF-16 that payload names and the launcher's texts use.
#pragma once
#include <optional>
#include <string>
#include <string_view>

// Strict decoding: overlong forms, surrogates and values above U+10FFFF are
// rejected, so a name round-trips exactly.
std::optional<std::u16string> utf8_to_utf16(std::string_view text);

// Unpaired surrogates (possible in damaged payloads) become U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);
