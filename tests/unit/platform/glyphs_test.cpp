// The code page 437 glyph table and its ASCII stand-ins.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/glyphs.hpp"

namespace {

// Compares the two glyph tables, one of UTF-8 strings and one of ASCII strings, with a list of
// named bytes and then with rules checked over the whole byte range. The reverse lookup,
// cp437_of_glyph, is tested against the UTF-8 table itself, so bytes 1 to 255 must survive a round
// trip. The last test converts whole strings instead of single bytes. The tests share these two
// references and only read through them, so they can run in any order.
const platform::GlyphTable& utf8_glyphs = platform::glyph_table(platform::CharacterSet::utf8);
const platform::GlyphTable& ascii_glyphs = platform::glyph_table(platform::CharacterSet::single_byte);

// The code point of one UTF-8 encoded character, or -1 when `text` is not
// exactly one well-formed character.
long single_code_point(std::string_view text) {
    if (text.empty()) {
        return -1;
    }
    const auto lead = static_cast<unsigned char>(text[0]);
    // The lead byte alone fixes the length. 0x80 to 0xC1 give 0: continuation bytes start nothing,
    // and 0xC0 and 0xC1 could only begin overlong forms. The comparisons must stay in falling
    // order, as 0xF0 also passes the tests for 0xE0 and 0xC2.
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    // An exact size match rejects both a cut character and trailing text, and keeps the indexes in
    // the loop below within bounds.
    if (length == 0 || text.size() != length) {
        return -1;
    }
    // The shift leaves just the payload bits of the lead: 0x1F for two bytes, 0x0F for three, 0x07
    // for four. For C3 A9 that is 3, and the loop then makes (3 << 6) | 0x29 = 233, U+00E9.
    long point = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80) {
            return -1;
        }
        point = (point << 6) | (next & 0x3F);
    }
    return point;
}

TEST(Glyph, NamedSymbols) {
    struct Case {
        const char* name;
        std::uint8_t byte;
        const char* utf8;
        char ascii;
    };
    // The ASCII side loses information: 176, 219 and 254 all become '#'. That is why only the
    // UTF-8 table is read backwards further down.
    const std::vector<Case> cases = {
        {"NUL is blank", 0, " ", ' '},
        {"smiley", 1, "☺", '?'},
        {"bullet", 7, "•", '*'},
        {"inverse bullet for BS", 8, "◘", '?'},
        {"circle for TAB", 9, "○", 'o'},
        {"female sign for FF", 12, "♀", '?'},
        {"note for CR", 13, "♪", '?'},
        {"right pointer", 16, "►", '>'},
        {"left arrow for ESC", 27, "←", '<'},
        {"right angle", 28, "∟", '?'},
        {"down triangle", 31, "▼", 'v'},
        {"blank", 32, " ", ' '},
        {"letter", 65, "A", 'A'},
        {"tilde", 126, "~", '~'},
        {"house for DEL", 127, "⌂", '?'},
        {"C cedilla", 128, "Ç", 'C'},
        {"e acute", 130, "é", 'e'},
        {"A ring", 143, "Å", 'A'},
        {"pound", 156, "£", 'L'},
        {"light shade", 176, "░", '#'},
        {"vertical line", 179, "│", '|'},
        {"double vertical", 186, "║", '|'},
        {"cross", 197, "┼", '+'},
        {"horizontal line", 196, "─", '-'},
        {"double horizontal", 205, "═", '-'},
        {"full block", 219, "█", '#'},
        {"sharp s", 225, "ß", 'B'},
        {"identical to", 240, "≡", '='},
        {"square", 254, "■", '#'},
        {"no-break space", 255, "\u00A0", ' '},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8_glyphs[c.byte], c.utf8);
        EXPECT_EQ(ascii_glyphs[c.byte], std::string(1, c.ascii));
    }
}

TEST(Glyph, EveryUtf8GlyphIsOnePrintableCharacterOfItsOwn) {
    std::set<std::string> seen;
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
    // end.
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        const std::string_view text = utf8_glyphs[static_cast<std::uint8_t>(b)];
        const long point = single_code_point(text);
        ASSERT_GE(point, 0) << "not one UTF-8 character";
        // Rejects the C0 controls, DEL and the C1 range up to 0x9F. The no-break space of byte 255
        // is U+00A0, the first code point past that range, and passes.
        EXPECT_FALSE(point < 0x20 || (point >= 0x7F && point < 0xA0)) << "a control code: " << point;
        if (b >= 32 && b <= 126) {
            EXPECT_EQ(point, b);
        }
        // 0 and 32 are both a blank; every other byte has its own symbol.
        if (b != 0) {
            EXPECT_TRUE(seen.insert(std::string(text)).second) << "shared glyph " << text;
        }
    }
}

TEST(Glyph, AsciiStandInsArePrintableAscii) {
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        const std::string_view text = ascii_glyphs[static_cast<std::uint8_t>(b)];
        // Fatal, because text[0] is read next.
        ASSERT_EQ(text.size(), 1U);
        const auto c = static_cast<unsigned char>(text[0]);
        EXPECT_GE(c, 0x20);
        EXPECT_LE(c, 0x7E);
        if (b >= 32 && b <= 126) {
            EXPECT_EQ(c, b);
        }
    }
}

// The same table read the other way, for what a UTF-8 keyboard sends.
TEST(Glyph, ByteOfAGlyph) {
    struct Case {
        const char* name;
        std::string character;
        std::optional<std::uint8_t> byte;
    };
    const std::vector<Case> cases = {
        {"e acute", "é", 130},
        {"blank is 32, not NUL", " ", 32},
        {"no-break space", "\u00A0", 255},
        {"box drawing", "╬", 206},
        {"letter", "A", 65},
        {"the glyph of a control code", "☺", 1},
        {"no byte has it", "€", std::nullopt},
        {"two characters", "éé", std::nullopt},
        {"half a character", "\xc3", std::nullopt},
        {"nothing", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::cp437_of_glyph(c.character), c.byte);
    }
    // Starts at 1 because byte 0 shares its blank with 32, and the lookup answers 32 for a blank.
    for (int b = 1; b < 256; ++b) {
        SCOPED_TRACE(b);
        // An empty optional is unequal to any number, so a glyph that is not found fails here too.
        EXPECT_EQ(platform::cp437_of_glyph(utf8_glyphs[static_cast<std::uint8_t>(b)]), b);
    }
}

TEST(Glyph, HighCharactersBackToUtf8) {
    EXPECT_EQ(platform::utf8_of_high_characters("data"), "data");
    EXPECT_EQ(platform::utf8_of_high_characters("\x82"), "é");
    // 0xB3 is 179, the vertical line, and 0xFF is 255, the no-break space. The hex escape stops
    // before 'z', which is no hex digit.
    EXPECT_EQ(platform::utf8_of_high_characters("a\xb3\xffz"), "a│\u00A0z");
    // Below 127 nothing changes, control bytes included; 127 is the house
    // that a UTF-8 keyboard typed.
    EXPECT_EQ(platform::utf8_of_high_characters(std::string("\x01\x1b~", 3)), std::string("\x01\x1b~", 3));
    EXPECT_EQ(platform::utf8_of_high_characters("a\x7f"), "a⌂");
}

}  // namespace
