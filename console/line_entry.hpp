// Line entry: the editing keys acting on the line, and the line shown on
// the screen model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "console/screen.hpp"
#include "platform/keys.hpp"

namespace console {

struct LineEditor {
    std::string line;     // at most 255 characters, each 32..255
    std::size_t pos = 0;  // edit position, 0..line.size()
    bool insert = false;  // overwrite mode first
};

inline constexpr std::size_t max_line_length = 255;

enum class EditResult : std::uint8_t { changed, beep, enter, break_key };

// Applies one key of the editing table to the line.
EditResult apply_key(LineEditor& editor, platform::Key key);

// Where a line being typed stands on the screen, and how much of the screen
// it covered when it was last shown. `row` is negative once the line's
// first rows have gone off the top. The line starts in the column after
// `lead`; when the prompt filled its row, `lead` is that whole row and the
// line's first character goes to column 1 of the next row.
struct LineOnScreen {
    int row = 0;
    std::size_t shown_length = 0;
    std::vector<std::uint8_t> lead;  // the cells left of the line on its first row (the prompt)
};

// The line that starts at the cursor, with what stands before it on that row.
LineOnScreen line_at_cursor(const Screen& screen);

// Shows the line at its place (each character as its symbol, or '*' when
// masked), blanks what it no longer covers, and puts the cursor at the edit
// position. A line that fits the text area is kept whole on the screen,
// scrolling the text area when it runs past the bottom. A longer one (on a
// small screen) moves only as far as the cursor needs: up when the edit
// position passes the bottom row, back down, with the prompt before it,
// when the edit position goes above the top row. At the end of a line
// whose last character filled its row (or of an empty line after a prompt
// that did) the cursor stands past the end of that row: a line end from
// there goes to the next row only, and the next character typed starts
// that row.
void show_line(Screen& screen, LineOnScreen& place, const LineEditor& editor, bool masked);

}  // namespace console
