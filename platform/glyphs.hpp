// Code page 437 glyphs: the one table from the 8-bit characters of the
// screen to what a terminal shows.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The terminal's character set, found from the locale at start.
enum class CharacterSet : std::uint8_t {
    utf8,         // glyphs in UTF-8; a key of several bytes is one character
    single_byte,  // any other: glyphs as ASCII stand-ins; each byte typed is one character
};

// What each code page 437 byte shows as in one character set: resolved
// once, so that a glyph is one look-up.
struct GlyphTable {
    CharacterSet character_set;
    std::array<std::string_view, 256> glyphs;
    std::string_view operator[](std::uint8_t byte) const { return glyphs[byte]; }
};

// The table of `character_set`: a constant, the same one each time.
const GlyphTable& glyph_table(CharacterSet character_set);

// The other way: the code page 437 byte whose glyph is the one UTF-8
// character `character`, preferring 32..255 (so a blank is 32, not 0);
// nullopt when no byte has it.
std::optional<std::uint8_t> cp437_of_glyph(std::string_view character);

// `text` of code page 437 characters with each one that a UTF-8 keyboard
// types as another character (127, the house, and 128 up) turned into its
// UTF-8 glyph; the bytes below 127 stay as they are.
std::string utf8_of_high_characters(std::string_view text);

}  // namespace platform
