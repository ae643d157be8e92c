// Code page 437 glyphs: the one table from the 8-bit characters of the
// screen to what a terminal shows.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

// The glyph of a code page 437 byte as UTF-8, or a plain ASCII stand-in
// when the terminal's character set is not UTF-8.
std::string_view glyph(std::uint8_t byte, bool utf8);

}  // namespace platform
