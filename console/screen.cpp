// The screen rules: what one byte written at the cursor does to the model.
#include <algorithm>

#include "console/screen.hpp"

namespace console {
namespace {

std::size_t cell_index(const Screen& screen, int row, int col) { return platform::cell_index(screen.width, row, col); }

void blank_rows(Screen& screen, int first, int last) {
    const auto begin = screen.cells.begin() + static_cast<std::ptrdiff_t>(cell_index(screen, first, 0));
    const auto end = screen.cells.begin() + static_cast<std::ptrdiff_t>(cell_index(screen, last + 1, 0));
    std::fill(begin, end, blank);
}

void home(Screen& screen) {
    screen.row = 0;
    screen.col = 0;
    screen.past_end = false;
}

// A character that is shown: a pending wrap is done first, so that a row
// filled to its last column followed by a line end leaves no empty row.
void show_symbol(Screen& screen, std::uint8_t byte) {
    if (screen.past_end) {
        line_end(screen);
    }
    screen.cells[cell_index(screen, screen.row, screen.col)] = byte;
    if (screen.col == screen.width - 1) {
        screen.past_end = true;
    } else {
        ++screen.col;
    }
}

// A cursor past the end of its row writes from column 1 of the next row.
void tab(Screen& screen) {
    const int col = screen.past_end ? 0 : screen.col;
    for (int left = tab_blanks(col, screen.width); left > 0; --left) {
        show_symbol(screen, blank);
    }
}

// The cursor-moving codes act from the visible cursor, which stays in
// the last column while past_end, so they drop that state.
void cursor_right(Screen& screen) {
    screen.past_end = false;
    if (screen.col < screen.width - 1) {
        ++screen.col;
    } else if (screen.row < bottom_row(screen)) {
        ++screen.row;
        screen.col = 0;
    }
}

void cursor_left(Screen& screen) {
    screen.past_end = false;
    if (screen.col > 0) {
        --screen.col;
    } else if (screen.row > 0) {
        --screen.row;
        screen.col = screen.width - 1;
    }
}

void cursor_up(Screen& screen) {
    screen.past_end = false;
    screen.row = std::max(screen.row - 1, 0);
}

void cursor_down(Screen& screen) {
    screen.past_end = false;
    screen.row = std::min(screen.row + 1, bottom_row(screen));
}

}  // namespace

Screen make_screen(int width, int height) {
    Screen screen;
    // A text area needs at least one row above the last one.
    screen.width = std::max(width, 1);
    screen.height = std::max(height, 2);
    screen.cells.assign(static_cast<std::size_t>(screen.width) * static_cast<std::size_t>(screen.height), blank);
    return screen;
}

int bottom_row(const Screen& screen) { return screen.height - 2; }

void put_byte(Screen& screen, std::uint8_t byte) {
    switch (action_of(byte)) {
        case ByteAction::show:
            return show_symbol(screen, byte);
        case ByteAction::bell:
            ++screen.beeps;
            return;
        case ByteAction::tab:
            return tab(screen);
        case ByteAction::line_end:
            return line_end(screen);
        case ByteAction::home:
            return home(screen);
        case ByteAction::clear_text:
            blank_rows(screen, 0, bottom_row(screen));
            return home(screen);
        case ByteAction::cursor_right:
            return cursor_right(screen);
        case ByteAction::cursor_left:
            return cursor_left(screen);
        case ByteAction::cursor_up:
            return cursor_up(screen);
        case ByteAction::cursor_down:
            return cursor_down(screen);
    }
}

void put_text(Screen& screen, std::string_view text) {
    for (const char c : text) {
        put_byte(screen, static_cast<std::uint8_t>(c));
    }
}

void line_end(Screen& screen) {
    screen.past_end = false;
    screen.col = 0;
    if (screen.row >= bottom_row(screen)) {
        scroll_text_area(screen);
        screen.row = bottom_row(screen);
    } else {
        ++screen.row;
    }
}

void clear(Screen& screen) {
    std::fill(screen.cells.begin(), screen.cells.end(), blank);
    home(screen);
}

void place_cursor(Screen& screen, int row, int col, bool past_end) {
    screen.row = std::clamp(row, 0, bottom_row(screen));
    screen.col = col;
    screen.past_end = past_end;
}

void set_cell(Screen& screen, int row, int col, std::uint8_t byte) {
    if (row >= 0 && row <= bottom_row(screen)) {
        screen.cells[cell_index(screen, row, col)] = byte;
    }
}

void scroll_text_area(Screen& screen) {
    const auto text_end =
        screen.cells.begin() + static_cast<std::ptrdiff_t>(cell_index(screen, bottom_row(screen) + 1, 0));
    std::copy(screen.cells.begin() + screen.width, text_end, screen.cells.begin());
    blank_rows(screen, bottom_row(screen), bottom_row(screen));
}

std::string row_text(const Screen& screen, int row) {
    if (row < 0 || row >= screen.height) {
        return {};
    }
    const auto begin = screen.cells.begin() + static_cast<std::ptrdiff_t>(cell_index(screen, row, 0));
    return std::string(begin, begin + screen.width);
}

platform::ScreenView view_of(const Screen& screen) {
    platform::ScreenView view;
    view.width = screen.width;
    view.height = screen.height;
    view.cells = screen.cells;
    view.cursor_row = screen.row;
    view.cursor_col = screen.col;
    return view;
}

std::string plain_rows(const Screen& screen, const platform::GlyphTable& glyphs) {
    // Down to the cursor's row, or further to the last row with text on it
    // (the pass moves the cursor back up to its figure row).
    int last = screen.row;
    for (int row = bottom_row(screen); row > last; --row) {
        const std::string text = row_text(screen, row);
        if (text.find_first_not_of(static_cast<char>(blank)) != std::string::npos) {
            last = row;
        }
    }
    std::string out;
    for (int row = 0; row <= last; ++row) {
        std::string text = row_text(screen, row);
        std::size_t shown = text.find_last_not_of(static_cast<char>(blank)) + 1;
        // The cursor's row keeps its blanks up to the cursor when nothing
        // follows it: whatever is written next ("*Break*", the report)
        // continues exactly there.
        if (row == screen.row && row == last) {
            shown = std::max(shown, static_cast<std::size_t>(screen.past_end ? screen.width : screen.col));
        }
        for (const char c : std::string_view(text).substr(0, shown)) {
            out += glyphs[static_cast<std::uint8_t>(c)];
        }
        if (row < last) {
            out += '\n';
        }
    }
    return out;
}

}  // namespace console
