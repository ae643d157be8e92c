// Code page 437 as the terminal shows it: a fixed UTF-8 string for every
// byte, and a plain ASCII stand-in for terminals without UTF-8. No locale
// is consulted, so box drawing never turns into replacement characters.
#include <array>

#include "platform/glyphs.hpp"

namespace platform {

namespace {

// 0 and 255 show as blanks (255 is the no-break space).
// Sixteen glyphs a row, as the code page is laid out.
// clang-format off
constexpr std::array<std::string_view, 256> utf8_glyphs{{
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",
    " ", "!", "\"", "#", "$", "%", "&", "'", "(", ")", "*", "+", ",", "-", ".", "/",
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", ":", ";", "<", "=", ">", "?",
    "@", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O",
    "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "[", "\\", "]", "^", "_",
    "`", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o",
    "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "{", "|", "}", "~", "⌂",
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00A0",
}};
// clang-format on

// The same rows for a terminal without UTF-8: a look-alike where one is
// obvious (base letters, + - | for box drawing, # for shades), else '?'.
// Only bytes 0x20..0x7E, so nothing reaches the terminal that it could
// take for a control code or a character of its own set.
constexpr std::array<char, 256> ascii_characters = [] {
    // '_' marks a byte with no look-alike; it is shown as '?'.
    constexpr std::string_view control = " ______*_o______><_!__-_^v><__^v";
    constexpr std::string_view upper =
        "CueaaaaceeeiiiAA"
        "E__ooouuyOUcLY_f"
        "aiounNao_--__!<>"
        "###|++++++|+++++"
        "++++-++++++++-++"
        "+++++++++++#####"
        "aB____u_______e_"
        "=_><__/~o.._n2# ";
    static_assert(control.size() == 32 && upper.size() == 128);
    std::array<char, 256> table{};
    for (std::size_t i = 0; i < 32; ++i) {
        table[i] = control[i] == '_' ? '?' : control[i];
    }
    for (std::size_t i = 32; i < 127; ++i) {
        table[i] = static_cast<char>(i);
    }
    table[127] = '?';
    for (std::size_t i = 0; i < 128; ++i) {
        table[128 + i] = upper[i] == '_' ? '?' : upper[i];
    }
    return table;
}();

constexpr GlyphTable utf8_table{CharacterSet::utf8, utf8_glyphs};

// The same stand-ins as one-character strings.
constexpr std::array<std::string_view, 256> ascii_glyphs = [] {
    std::array<std::string_view, 256> glyphs{};
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        glyphs[i] = std::string_view(&ascii_characters[i], 1);
    }
    return glyphs;
}();

constexpr GlyphTable single_byte_table{CharacterSet::single_byte, ascii_glyphs};

}  // namespace

const GlyphTable& glyph_table(CharacterSet character_set) {
    const bool utf8 = character_set == CharacterSet::utf8;
    return utf8 ? utf8_table : single_byte_table;
}

std::optional<std::uint8_t> cp437_of_glyph(std::string_view character) {
    // 32..255 first, then 0..31: the blank of NUL must not win over 32's.
    for (std::size_t step = 0; step < utf8_glyphs.size(); ++step) {
        const std::size_t byte = (step + 32) % utf8_glyphs.size();
        if (utf8_glyphs[byte] == character) {
            return static_cast<std::uint8_t>(byte);
        }
    }
    return std::nullopt;
}

std::string utf8_of_high_characters(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (const char c : text) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte < 127) {
            out += c;
        } else {
            out += utf8_glyphs[byte];
        }
    }
    return out;
}

}  // namespace platform
