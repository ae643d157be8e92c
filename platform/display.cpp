// Drawing the screen model on the terminal: one buffer per frame, holding
// only what changed since the last frame.
//
// The sequences sent, and nothing else besides glyph strings:
//   CSI ? 25 l    hide the cursor (first frame, while the screen is redrawn)
//   CSI H         cursor to the top left
//   CSI 2 J       erase the whole screen
//   CSI r ; c H   cursor to row r, column c (1-based)
//   CSI ? 25 h    show the cursor
//   BEL (7)       the beep
// A cell's byte never goes out as itself: each one is sent as its glyph.
#include <algorithm>

#include "platform/display.hpp"
#include "platform/terminal.hpp"
#include "platform/io.hpp"

namespace platform {

namespace {

// Unchanged cells between two changed ones that are cheaper to redraw than
// to jump over with a cursor move (CSI r;c H is 6 to 8 bytes).
constexpr int join_gap = 4;

bool is_blank(std::uint8_t cell) { return cell == ' ' || cell == 0; }

void move_cursor(std::string& out, int row, int col) {
    out += "\x1b[";
    out += std::to_string(row + 1);
    out += ';';
    out += std::to_string(col + 1);
    out += 'H';
}

std::uint8_t cell_at(const ScreenView& view, int row, int col) {
    const std::size_t index = cell_index(view.width, row, col);
    return index < view.cells.size() ? view.cells[index] : std::uint8_t{' '};
}

// Whether a cell differs from what the terminal shows. With nothing shown
// (the screen was just erased), whether it is not blank.
bool cell_changed(const Display& display, const ScreenView& view, int row, int col, bool fresh) {
    const std::uint8_t now = cell_at(view, row, col);
    return fresh ? !is_blank(now) : display.shown[cell_index(view.width, row, col)] != now;
}

// Whether nothing of a row's first `cols` cells needs drawing: a frame
// after the first looks at every cell, so the rows that did not change
// (nearly all of a large window) are passed over at the cost of a compare.
bool row_unchanged(const Display& display, const ScreenView& view, int row, int cols, bool fresh) {
    const std::size_t begin = cell_index(view.width, row, 0);
    const std::size_t end = begin + static_cast<std::size_t>(cols);
    if (end > view.cells.size()) {
        return false;
    }
    const auto cells = view.cells.subspan(begin, end - begin);
    if (fresh) {
        return std::all_of(cells.begin(), cells.end(), is_blank);
    }
    return std::equal(cells.begin(), cells.end(), display.shown.begin() + static_cast<std::ptrdiff_t>(begin));
}

// Appends the runs of changed cells of one row; returns whether any.
bool draw_row(std::string& out, const Display& display, const ScreenView& view, int row, int cols, bool fresh) {
    if (row_unchanged(display, view, row, cols, fresh)) {
        return false;
    }
    bool drew = false;
    int col = 0;
    while (col < cols) {
        if (!cell_changed(display, view, row, col, fresh)) {
            ++col;
            continue;
        }
        int end = col + 1;  // one past the run's last changed cell
        for (int next = end; next < cols && next - end < join_gap; ++next) {
            if (cell_changed(display, view, row, next, fresh)) {
                end = next + 1;
            }
        }
        move_cursor(out, row, col);
        for (int c = col; c < end; ++c) {
            out += (*display.glyphs)[cell_at(view, row, c)];
        }
        drew = true;
        col = end;
    }
    return drew;
}

std::size_t cell_count(const ScreenView& view) {
    if (view.width <= 0 || view.height <= 0) {
        return 0;
    }
    return static_cast<std::size_t>(view.width) * static_cast<std::size_t>(view.height);
}

bool same_size_as_shown(const Display& display, const ScreenView& view) {
    return !display.shown.empty() && display.shown.size() == cell_count(view);
}

}  // namespace

Display make_display(int fd, int width, int height, const GlyphTable& glyphs) {
    Display display;
    display.fd = fd;
    display.glyphs = &glyphs;
    display.width = width;
    display.height = height;
    return display;
}

std::string render_frame(Display& display, const ScreenView& view, int beeps) {
    std::string out;
    const bool fresh = !same_size_as_shown(display, view);
    if (fresh) {
        out += "\x1b[?25l\x1b[H\x1b[2J";
    }
    // Cells the terminal does not have are never drawn: a glyph past the
    // right edge would wrap onto the next row.
    const int rows = std::max(0, std::min(view.height, display.height));
    const int cols = std::max(0, std::min(view.width, display.width));
    bool drew = false;
    for (int row = 0; row < rows; ++row) {
        drew = draw_row(out, display, view, row, cols, fresh) || drew;
    }

    const int cursor_row = std::clamp(view.cursor_row, 0, std::max(0, rows - 1));
    const int cursor_col = std::clamp(view.cursor_col, 0, std::max(0, cols - 1));
    const bool cursor_moved = cursor_row != display.shown_cursor_row || cursor_col != display.shown_cursor_col;
    if (fresh || drew || cursor_moved) {
        move_cursor(out, cursor_row, cursor_col);
        out += "\x1b[?25h";
    }
    // One bell a frame, however many were rung since the last: a storm of
    // refused keys beeps once, not for seconds on end.
    if (beeps > 0) {
        out += '\a';
    }

    display.shown.assign(view.cells.begin(), view.cells.end());
    display.shown.resize(cell_count(view), ' ');
    display.shown_cursor_row = cursor_row;
    display.shown_cursor_col = cursor_col;
    return out;
}

void draw(Display& display, const ScreenView& view, int beeps) {
    if (display.fd < 0) {
        return;
    }
    const std::string frame = render_frame(display, view, beeps);
    // A frame the terminal did not take whole is not what it shows: the
    // next one draws everything.
    if (!frame.empty() && !write_all(display.fd, frame)) {
        invalidate(display);
    }
    display.last_draw = Clock::now();
}

void invalidate(Display& display) {
    // The terminal may have been resized meanwhile (that is one reason to
    // draw everything again): the next frame is cropped to its size now.
    terminal_size(display.fd, display.width, display.height);
    display.shown.clear();
    display.shown_cursor_row = -1;
    display.shown_cursor_col = -1;
}

}  // namespace platform
