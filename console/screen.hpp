// The screen model in memory and the screen rules that act on it. Rows and
// columns are 0-based; the text area is every row but the last, which text
// output never touches. Its cells and cursor are changed only through
// these functions.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/display.hpp"
#include "platform/glyphs.hpp"

namespace console {

// The byte a blank cell holds.
inline constexpr std::uint8_t blank = 32;

// What one byte written at the cursor does by the screen rules: the one
// table of them, which the screen model and the teletype both follow.
enum class ByteAction : std::uint8_t {
    show,          // every byte not below: shown as its symbol
    bell,          // 7
    tab,           // 9: blanks to the next tab stop
    line_end,      // 10, 13
    home,          // 11: the cursor to the top left
    clear_text,    // 12: the text area blanked, the cursor to the top left
    cursor_right,  // 28
    cursor_left,   // 29
    cursor_up,     // 30
    cursor_down,   // 31
};

constexpr ByteAction action_of(std::uint8_t byte) {
    switch (byte) {
        case 7:
            return ByteAction::bell;
        case 9:
            return ByteAction::tab;
        case 10:
        case 13:
            return ByteAction::line_end;
        case 11:
            return ByteAction::home;
        case 12:
            return ByteAction::clear_text;
        case 28:
            return ByteAction::cursor_right;
        case 29:
            return ByteAction::cursor_left;
        case 30:
            return ByteAction::cursor_up;
        case 31:
            return ByteAction::cursor_down;
        default:
            return ByteAction::show;
    }
}

// How many blanks a tab writes from column `col` (0-based) of a row
// `width` columns wide: up to the next tab stop (columns 1, 9, 17...
// counted from 1), or to the row's end when that comes first, so that a
// tab never runs onto the next row.
constexpr int tab_blanks(int col, int width) { return std::min((col / 8 + 1) * 8, width) - col; }

struct Screen {
    int width = 80;
    int height = 25;
    std::vector<std::uint8_t> cells;  // width * height bytes, blanks are `blank`
    int row = 0;
    int col = 0;
    bool past_end = false;  // a character went into the last column
    int beeps = 0;          // bells rung and not yet drawn
};

Screen make_screen(int width, int height);

// The last row of the text area.
int bottom_row(const Screen& screen);

// One byte at the cursor by the screen rules (action_of).
void put_byte(Screen& screen, std::uint8_t byte);
void put_text(Screen& screen, std::string_view text);

// The cursor to column 1 of the next row; on the bottom row of the text
// area the text area scrolls up by one instead.
void line_end(Screen& screen);

// Blanks every row, the last one too; cursor to the top left.
void clear(Screen& screen);

// The cursor to a place of the text area (`row` kept within it), past the
// end of its row or not.
void place_cursor(Screen& screen, int row, int col, bool past_end);

// One cell of the text area set to `byte`; a place outside the text area
// is not on the screen and is left alone.
void set_cell(Screen& screen, int row, int col, std::uint8_t byte);

// The text area up by one row, a blank row at its bottom; the cursor stays.
void scroll_text_area(Screen& screen);

// The bytes of one row, 0-based, as stored.
std::string row_text(const Screen& screen, int row);

// What a renderer draws: the cells and the visible cursor, which stays in
// the last column while past_end.
platform::ScreenView view_of(const Screen& screen);

// Plain mode: the rows of the final screen, from the top down to the
// cursor's row or the last row with text, whichever is lower, each whole
// with its trailing blanks removed, as lines of the cells' `glyphs`. The
// last row has no line end; when it holds the cursor, its blanks up to the
// cursor stay.
std::string plain_rows(const Screen& screen, const platform::GlyphTable& glyphs);

}  // namespace console
