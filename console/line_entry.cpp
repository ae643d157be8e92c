// The line being typed for an answer: the editing keys and how the line
// stands on the screen.
#include <algorithm>
#include <optional>

#include "console/line_entry.hpp"

namespace console {
namespace {

using platform::KeyKind;

EditResult enter_character(LineEditor& editor, std::uint8_t ch) {
    const bool lengthens = editor.insert || editor.pos == editor.line.size();
    if (lengthens && editor.line.size() >= max_line_length) {
        return EditResult::beep;
    }
    const char c = static_cast<char>(ch);
    if (editor.insert) {
        editor.line.insert(editor.pos, 1, c);
    } else if (editor.pos < editor.line.size()) {
        editor.line[editor.pos] = c;
    } else {
        editor.line.push_back(c);
    }
    ++editor.pos;
    return EditResult::changed;
}

EditResult backspace(LineEditor& editor) {
    if (editor.pos > 0) {
        --editor.pos;
        editor.line.erase(editor.pos, 1);
    } else if (!editor.line.empty()) {
        editor.line.erase(0, 1);
    }
    return EditResult::changed;
}

EditResult del(LineEditor& editor) {
    if (editor.pos < editor.line.size()) {
        editor.line.erase(editor.pos, 1);
    }
    return EditResult::changed;
}

EditResult left(LineEditor& editor) {
    editor.insert = false;
    if (editor.pos > 0) {
        --editor.pos;
    }
    return EditResult::changed;
}

EditResult right(LineEditor& editor) {
    editor.insert = false;
    if (editor.pos < editor.line.size()) {
        ++editor.pos;
        return EditResult::changed;
    }
    if (editor.line.size() >= max_line_length) {
        return EditResult::beep;
    }
    editor.line.push_back(' ');
    ++editor.pos;
    return EditResult::changed;
}

EditResult home(LineEditor& editor) {
    editor.insert = false;
    editor.pos = 0;
    return EditResult::changed;
}

EditResult end(LineEditor& editor) {
    editor.insert = false;
    editor.pos = editor.line.size();
    return EditResult::changed;
}

EditResult erase_line(LineEditor& editor) {
    editor.insert = false;
    editor.line.clear();
    editor.pos = 0;
    return EditResult::changed;
}

EditResult toggle_insert(LineEditor& editor) {
    editor.insert = !editor.insert;
    return EditResult::changed;
}

// A control character handed over as a character (by a decoder other than
// the terminal's) does the work of the editing key it stands for.
platform::Key as_editing_key(platform::Key key) {
    if (key.kind != KeyKind::character || key.ch >= 32) {
        return key;
    }
    if (const std::optional<KeyKind> kind = platform::control_key(key.ch)) {
        return platform::Key{*kind, 0};
    }
    return key;
}

// Where index `index` of the line falls, counted in cells from the start
// of the line's first row.
int cell_offset(const LineOnScreen& place, std::size_t index) { return static_cast<int>(place.lead.size() + index); }

int row_of(const Screen& screen, const LineOnScreen& place, std::size_t index) {
    return place.row + cell_offset(place, index) / screen.width;
}

// What lies above the top or below the bottom row is not on the screen.
void put_cell(Screen& screen, const LineOnScreen& place, std::size_t index, std::uint8_t byte) {
    set_cell(screen, row_of(screen, place, index), cell_offset(place, index) % screen.width, byte);
}

// The cursor is placed again once the line is shown.
void scroll_up(Screen& screen, LineOnScreen& place, int rows) {
    for (int i = 0; i < rows; ++i) {
        scroll_text_area(screen);
    }
    place.row -= rows;
}

// The line drawn `rows` rows lower than it stood: every cell of it is
// drawn again by show_line, and the prompt comes back when its row does.
void move_down(Screen& screen, LineOnScreen& place, int rows) {
    place.row += rows;
    if (place.row < 0) {
        return;
    }
    for (std::size_t col = 0; col < place.lead.size(); ++col) {
        set_cell(screen, place.row, static_cast<int>(col), place.lead[col]);
    }
}

// Where the cursor stands for edit position `index`: at its cell, or,
// when it ends a line whose last character filled a row, past the end of
// that row, as a character written in the last column leaves it. A line
// after a prompt that filled its row starts past the end of the prompt's
// row the same way.
struct CursorPlace {
    int row = 0;
    int col = 0;
    bool past_end = false;
};

CursorPlace cursor_place(const Screen& screen, const LineOnScreen& place, std::size_t index, std::size_t length) {
    const int offset = cell_offset(place, index);
    if (index == length && offset > 0 && offset % screen.width == 0) {
        return {place.row + offset / screen.width - 1, screen.width - 1, true};
    }
    return {place.row + offset / screen.width, offset % screen.width, false};
}

// Brings what must be seen of the line into the text area.
void keep_in_view(Screen& screen, LineOnScreen& place, const LineEditor& editor) {
    // The last row the line needs: its last character's, or the cursor's
    // when the cursor stands after it.
    const int cursor_row = cursor_place(screen, place, editor.pos, editor.line.size()).row;
    const int last_row =
        editor.line.empty() ? cursor_row : std::max(cursor_row, row_of(screen, place, editor.line.size() - 1));
    const int bottom = bottom_row(screen);
    if (last_row - place.row <= bottom) {
        if (place.row < 0) {
            move_down(screen, place, -place.row);
        } else if (last_row > bottom) {
            scroll_up(screen, place, last_row - bottom);
        }
    } else if (cursor_row < 0) {
        move_down(screen, place, -cursor_row);
    } else if (cursor_row > bottom) {
        scroll_up(screen, place, cursor_row - bottom);
    }
}

}  // namespace

EditResult apply_key(LineEditor& editor, platform::Key key) {
    key = as_editing_key(key);
    switch (key.kind) {
        case KeyKind::character:
            if (key.ch < 32) {
                return EditResult::changed;  // a control character with no editing work
            }
            return enter_character(editor, key.ch);
        case KeyKind::enter:
            return EditResult::enter;
        case KeyKind::break_key:
            return EditResult::break_key;
        case KeyKind::backspace:
            return backspace(editor);
        case KeyKind::del:
            return del(editor);
        case KeyKind::left:
            return left(editor);
        case KeyKind::right:
            return right(editor);
        case KeyKind::home:
            return home(editor);
        case KeyKind::end:
            return end(editor);
        case KeyKind::esc:
            return erase_line(editor);
        case KeyKind::ins:
            return toggle_insert(editor);
        case KeyKind::redraw:
            return EditResult::changed;  // no key: the line stays
        case KeyKind::refused:
            return EditResult::beep;
    }
    return EditResult::changed;
}

LineOnScreen line_at_cursor(const Screen& screen) {
    // Past the end of a row, the line's first cell is column 1 of the next
    // row: one place right of the last column, with the whole row before it.
    const int col = screen.past_end ? screen.width : screen.col;
    const std::string row = row_text(screen, screen.row);
    return LineOnScreen{screen.row, 0, {row.begin(), row.begin() + col}};
}

void show_line(Screen& screen, LineOnScreen& place, const LineEditor& editor, bool masked) {
    keep_in_view(screen, place, editor);
    for (std::size_t i = editor.line.size(); i < place.shown_length; ++i) {
        put_cell(screen, place, i, blank);
    }
    for (std::size_t i = 0; i < editor.line.size(); ++i) {
        put_cell(screen, place, i, masked ? std::uint8_t{'*'} : static_cast<std::uint8_t>(editor.line[i]));
    }
    place.shown_length = std::max(place.shown_length, editor.line.size());
    const CursorPlace at = cursor_place(screen, place, editor.pos, editor.line.size());
    place_cursor(screen, at.row, at.col, at.past_end);
}

}  // namespace console
