// The screen rules on the model: what text and control bytes written at
// the cursor do (wrap, scroll, clear, home), the view of a cursor past the
// last column, and the final screen as plain lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/screen.hpp"
#include "platform/glyphs.hpp"
#include "support/test_console.hpp"

namespace {

using console::Screen;
using test_support::screen_rows;

// Every line gets its line end, the last one too, so the cursor finishes on the row below the last
// text. With 24 lines on a 25-row screen, r24 lands on row 23 and its line end is the one that
// scrolls r1 away.
std::string numbered_lines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) {
        text += "r" + std::to_string(i) + "\n";
    }
    return text;
}

// The cases fill these fields by position, so their order here must match the table below. Rows
// and columns are 0-based, while the case names count columns from 1: "column 9" in a name is col
// 8.
struct ScreenCase {
    std::string name;
    int width = 80;
    int height = 25;
    std::string text;
    // The rows from the top; every row after them must be blank, except
    // the last row, which holds `last_row` put there before the text.
    std::vector<std::string> rows;
    int row = 0;
    int col = 0;
    // When this is set, col stays at the last column (79 of 80) and it is the next character or
    // line end that moves to the following row.
    bool past_end = false;
    int beeps = 0;
};

// Compares a finished screen with its case. A failing ASSERT only leaves this function, so the
// caller's loop still runs the remaining cases.
void expect_screen(const ScreenCase& c, const Screen& screen, const std::string& last_row) {
    const std::vector<std::string> rows = screen_rows(screen);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(c.height));
    // The loop below stops one row short of the bottom. Without this limit, an expected row listed
    // for the bottom row would be skipped without a word.
    ASSERT_LE(c.rows.size(), rows.size() - 1);
    for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
        // A row the case does not list must be empty, so text that spilled too far down, or that a
        // clear left behind, also fails. The comparison relies on screen_rows giving rows without
        // trailing blanks.
        const std::string expected = i < c.rows.size() ? c.rows[i] : "";
        EXPECT_EQ(rows[i], expected) << "row " << i;
    }
    // Neither scrolling nor clearing by text may touch the bottom row, so the text put there
    // beforehand must still be whole.
    EXPECT_EQ(rows.back(), last_row) << "the last row";
    EXPECT_EQ(screen.row, c.row);
    EXPECT_EQ(screen.col, c.col);
    EXPECT_EQ(screen.past_end, c.past_end);
    EXPECT_EQ(screen.beeps, c.beeps);
}

TEST(ScreenRules, WritingText) {
    // Exactly one full row. The 80th character leaves the cursor on col 79 with past_end set; a
    // following line end only moves to row 1, which is why "\rb" puts b directly below and it
    // takes a second \r to leave an empty row.
    const std::string a80(80, 'a');
    // What 24 numbered lines leave on 25 rows: r2 to r24 on rows 0 to 22, with row 23 blank under
    // the cursor.
    std::vector<std::string> scrolled;
    for (int i = 2; i <= 24; ++i) {
        scrolled.push_back("r" + std::to_string(i));
    }
    // The same for 10 rows, where nine lines leave r2 to r9 on rows 0 to 7 and the cursor on row
    // 8.
    std::vector<std::string> scrolled_small;
    for (int i = 2; i <= 9; ++i) {
        scrolled_small.push_back("r" + std::to_string(i));
    }
    // Literals such as "ab\x07" "c" are split because c is a hex digit and would join the escape.
    // The string starting with \x00 is given its length, as it would otherwise end at that first
    // zero byte. In the bottom-row case for 28, 23 moves down reach row 23, 79 moves right reach
    // col 79 and the last two have no effect, so Z lands in the last column and sets past_end.
    const std::vector<ScreenCase> cases = {
        {"plain text", 80, 25, "Hello", {"Hello"}, 0, 5, false, 0},
        {"80 characters stand past the end", 80, 25, a80, {a80}, 0, 79, true, 0},
        {"80 characters and a line end leave no empty row", 80, 25, a80 + "\rb", {a80, "b"}, 1, 1, false, 0},
        {"the 81st character goes to column 1 of the next row", 80, 25, a80 + "b", {a80, "b"}, 1, 1, false, 0},
        {"two line ends after a full row leave one empty row", 80, 25, a80 + "\r\rb", {a80, "", "b"}, 2, 1, false, 0},
        {"10 and 13 are both a line end", 80, 25, "a\nb\rc", {"a", "b", "c"}, 2, 1, false, 0},
        {"a line end on the bottom row scrolls the text area", 80, 25, numbered_lines(24), scrolled, 23, 0, false, 0},
        {"a full bottom row wraps by scrolling",
         80,
         25,
         std::string(23, '\n') + a80 + "z",
         {"", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", a80, "z"},
         23,
         1,
         false,
         0},
        {"7 beeps and does not move",
         80,
         25,
         "ab\x07"
         "c",
         {"abc"},
         0,
         3,
         false,
         1},
        {"8 is a symbol and does not move back",
         80,
         25,
         "ab\x08"
         "c",
         {"ab\x08"
          "c"},
         0,
         4,
         false,
         0},
        {"other control codes are symbols",
         80,
         25,
         std::string("\x00\x01\x06\x0e\x1b", 5),
         {std::string("\x00\x01\x06\x0e\x1b", 5)},
         0,
         5,
         false,
         0},
        {"9 from column 1 fills to column 9", 80, 25, "\tx", {"        x"}, 0, 9, false, 0},
        {"9 from a tab stop still writes blanks", 80, 25, "abcdefgh\tx", {"abcdefgh        x"}, 0, 17, false, 0},
        {"9 moves to the next stop", 80, 25, "ab\tx", {"ab      x"}, 0, 9, false, 0},
        {"9 near the end stops at the end of the row",
         80,
         25,
         std::string(76, 'a') + "\tx",
         {std::string(76, 'a'), "x"},
         1,
         1,
         false,
         0},
        {"9 past the end starts on the next row", 80, 25, a80 + "\tx", {a80, "        x"}, 1, 9, false, 0},
        {"11 homes without clearing", 80, 25, "abc\ndef\x0bX", {"Xbc", "def"}, 0, 1, false, 0},
        {"12 clears the text area and homes", 80, 25, "abc\ndef\x0cX", {"X"}, 0, 1, false, 0},
        {"28 moves right",
         80,
         25,
         "a\x1c"
         "b",
         {"a b"},
         0,
         3,
         false,
         0},
        {"28 from the last column goes to the next row",
         80,
         25,
         std::string(79, 'a') + "\x1c"
                                "b",
         {std::string(79, 'a'), "b"},
         1,
         1,
         false,
         0},
        {"28 past the end goes to the next row",
         80,
         25,
         a80 + "\x1c"
               "b",
         {a80, "b"},
         1,
         1,
         false,
         0},
        {"28 stays in the last column of the bottom row",
         80,
         25,
         std::string(23, '\x1f') + std::string(81, '\x1c') + "Z",
         {"", "", "", "", "", "", "", "", "", "", "", "",
          "", "", "", "", "", "", "", "", "", "", "", std::string(79, ' ') + "Z"},
         23,
         79,
         true,
         0},
        {"29 moves left", 80, 25, "ab\x1dX", {"aX"}, 0, 2, false, 0},
        {"29 from column 1 goes to the end of the row above",
         80,
         25,
         "a\n\x1dX",
         {"a" + std::string(78, ' ') + "X"},
         0,
         79,
         true,
         0},
        {"29 stays at the top left", 80, 25, "\x1dX", {"X"}, 0, 1, false, 0},
        {"30 moves up", 80, 25, "a\nb\x1eX", {"aX", "b"}, 0, 2, false, 0},
        {"30 stays on the top row", 80, 25, "a\x1eX", {"aX"}, 0, 2, false, 0},
        {"31 moves down", 80, 25, "a\x1fX", {"a", " X"}, 1, 2, false, 0},
        {"31 stays on the bottom row without scrolling",
         80,
         25,
         "top" + std::string(23, '\n') + "a\x1fX",
         {"top", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "aX"},
         23,
         2,
         false,
         0},
        {"bytes above 127 are symbols", 80, 25, "\xc4\xff", {"\xc4\xff"}, 0, 2, false, 0},
        {"40 columns wrap at 41", 40, 10, std::string(41, 'w'), {std::string(40, 'w'), "w"}, 1, 1, false, 0},
        {"10 rows scroll at row 9", 40, 10, numbered_lines(9), scrolled_small, 8, 0, false, 0},
    };
    for (const ScreenCase& c : cases) {
        SCOPED_TRACE(c.name);
        Screen screen = console::make_screen(c.width, c.height);
        const std::string last_row = "STATUS";
        // Written straight into the cells, since put_text keeps to the rows above. Cells run row
        // by row, so the bottom row starts at (height - 1) * width: 1920 for 80 by 25, 360 for 40
        // by 10.
        std::copy(last_row.begin(), last_row.end(),
                  screen.cells.begin() + static_cast<std::ptrdiff_t>((c.height - 1) * c.width));
        console::put_text(screen, c.text);
        expect_screen(c, screen, last_row);
    }
}

// Unlike byte 12 in a text, clear() also blanks the bottom row.
TEST(ScreenRules, ClearBlanksEveryRowAndHomes) {
    Screen screen = console::make_screen(80, 25);
    // The bottom right cell, which the text on the next line does not reach.
    screen.cells.back() = 'x';
    // A full row sets past_end, which gives the last check of this test something to catch.
    console::put_text(screen, std::string(80, 'a'));
    console::clear(screen);
    for (const std::string& row : screen_rows(screen)) {
        EXPECT_EQ(row, "");
    }
    EXPECT_EQ(screen.row, 0);
    EXPECT_EQ(screen.col, 0);
    EXPECT_FALSE(screen.past_end);
}

TEST(ScreenRules, ViewKeepsTheCursorInTheLastColumnPastTheEnd) {
    Screen screen = console::make_screen(80, 25);
    // The line end puts the full row on row 1, so a view that mixed up rows and columns could not
    // pass by both being 0.
    console::put_text(screen, "\n" + std::string(80, 'a'));
    const platform::ScreenView view = console::view_of(screen);
    EXPECT_EQ(view.cursor_row, 1);
    EXPECT_EQ(view.cursor_col, 79);
    EXPECT_EQ(view.width, 80);
    EXPECT_EQ(view.height, 25);
    // An ASSERT, because reading cells[80] below needs the cells to be there. Index 80 is row 1,
    // col 0.
    ASSERT_EQ(view.cells.size(), 80u * 25u);
    EXPECT_EQ(view.cells[80], 'a');
}

TEST(PlainRows, FinalScreenAsLines) {
    const platform::GlyphTable& glyphs = platform::glyph_table(platform::CharacterSet::utf8);
    const std::string box(glyphs[0xC4]);
    struct Case {
        std::string name;
        std::string text;
        std::string expected;
    };
    // \x1e moves up and \x0b homes without clearing, so both leave text below the cursor. In "Ext:
    // " the blank before the cursor is kept, but in "**\rtwo\x1e" the cursor stands at col 3 of
    // row 0, past the two stars, and no blank is expected there because another row follows.
    const std::vector<Case> cases = {
        {"rows up to the cursor, trailing blanks removed", "ab   \ncd", "ab\ncd"},
        {"the cursor's row keeps its blanks up to the cursor", "Ext: ", "Ext: "},
        {"a cursor in column 1 ends with a line end", "one\ntwo\n", "one\ntwo\n"},
        {"blank rows stay", "one\n\nthree", "one\n\nthree"},
        {"the cursor's row is written whole", "**\rtwo\x1e", "**\ntwo"},
        {"rows below the cursor are written too", "one\ntwo\x1e\x0b", "one\ntwo"},
        {"blanks below the last text are left out", "one\n\n\n\x0b", "one"},
        {"a full row past the end is written whole", std::string(80, 'a'), std::string(80, 'a')},
        {"bytes through the glyph table", "\xc4", box},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Screen screen = console::make_screen(80, 25);
        console::put_text(screen, c.text);
        EXPECT_EQ(console::plain_rows(screen, glyphs), c.expected);
    }
}

}  // namespace
