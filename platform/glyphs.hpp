// Code page 437 glyphs: the one table from the 8-bit characters of the
// screen to what a terminal shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The glyph of a code page 437 byte as UTF-8, or a plain ASCII stand-in
// when the terminal's character set is not UTF-8.
std::string_view glyph(std::uint8_t byte, bool utf8);

// The other way: the code page 437 byte whose glyph is the one UTF-8
// character `character`, preferring 32..255 (so a blank is 32, not 0);
// nullopt when no byte has it.
std::optional<std::uint8_t> cp437_of_glyph(std::string_view character);

// `text` of code page 437 characters with each one that a UTF-8 keyboard
// types as another character (127, the house, and 128 up) turned into its
// UTF-8 glyph; the bytes below 127 stay as they are.
std::string utf8_of_high_characters(std::string_view text);

}  // namespace platform
