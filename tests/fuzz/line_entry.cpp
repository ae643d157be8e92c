// Typed bytes through the key decoder into the line editor, the line shown
// on a screen after every key, and the answer taken at every Enter. The
// editor is compared with a model of the editing keys written here, and the
// answer with a model of the answer rule.
//
// Input: byte 0 picks the screen size (bits 0-1), masked echo (bit 2) and
// how many columns of prompt stand before the line (bits 3-7); the rest is
// what is typed. Each input runs twice: as code page 437 bytes and as UTF-8.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "console/line_entry.hpp"
#include "console/answer.hpp"

namespace {

const platform::GlyphTable& glyphs_of(bool utf8) {
    const platform::CharacterSet set = utf8 ? platform::CharacterSet::utf8 : platform::CharacterSet::single_byte;
    return platform::glyph_table(set);
}

using console::EditResult;
using console::LineEditor;
using console::LineOnScreen;
using console::Screen;
using platform::Key;
using platform::KeyKind;

struct Size {
    int width;
    int height;
};

constexpr std::array<Size, 4> sizes{{{80, 25}, {40, 10}, {20, 3}, {1, 2}}};

// ------------------------------------------------------------ the models

struct ModelLine {
    std::string line;
    std::size_t pos = 0;
    bool insert = false;
    bool refused = false;  // the key would have made the line too long
    bool insert_known = true;
};

bool room(const ModelLine& model) { return model.line.size() < console::max_line_length; }

ModelLine model_key(ModelLine model, Key key) {
    model.refused = false;
    model.insert_known = true;
    switch (key.kind) {
        case KeyKind::character:
            if (model.insert || model.pos == model.line.size()) {
                if (!room(model)) {
                    model.refused = true;
                    break;
                }
                model.line.insert(model.pos, 1, static_cast<char>(key.ch));
            } else {
                model.line[model.pos] = static_cast<char>(key.ch);
            }
            ++model.pos;
            break;
        case KeyKind::backspace:
            if (model.pos > 0) {
                --model.pos;
                model.line.erase(model.pos, 1);
            } else if (!model.line.empty()) {
                model.line.erase(0, 1);
            }
            break;
        case KeyKind::del:
            if (model.pos < model.line.size()) {
                model.line.erase(model.pos, 1);
            }
            break;
        case KeyKind::left:
            // Whether a Left that cannot move still ends insert mode is open.
            if (model.pos > 0) {
                --model.pos;
                model.insert = false;
            } else {
                model.insert_known = false;
            }
            break;
        case KeyKind::right:
            if (model.pos == model.line.size()) {
                if (!room(model)) {
                    model.refused = true;
                    model.insert_known = false;
                    break;
                }
                model.line.push_back(' ');
            }
            ++model.pos;
            model.insert = false;
            break;
        case KeyKind::home:
            model.pos = 0;
            model.insert = false;
            break;
        case KeyKind::end:
            model.pos = model.line.size();
            model.insert = false;
            break;
        case KeyKind::esc:
            model.line.clear();
            model.pos = 0;
            model.insert = false;
            break;
        case KeyKind::ins:
            model.insert = !model.insert;
            break;
        case KeyKind::refused:
            model.refused = true;
            break;
        case KeyKind::enter:
        case KeyKind::break_key:
        case KeyKind::redraw:
            break;
    }
    return model;
}

bool only_blanks(std::string_view text) { return text.find_first_not_of(' ') == std::string_view::npos; }

std::optional<std::string> model_answer(std::string_view line) {
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        return std::string();
    }
    const std::string_view rest = line.substr(start);
    if (rest[0] == '"') {
        const std::size_t close = rest.find('"', 1);
        if (close == std::string_view::npos) {
            return std::string(rest.substr(1));
        }
        if (!only_blanks(rest.substr(close + 1))) {
            return std::nullopt;
        }
        return std::string(rest.substr(1, close - 1));
    }
    if (rest.find(',') != std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(rest.substr(0, rest.find_last_not_of(' ') + 1));
}

// ------------------------------------------------------------ the checks

void check_screen(const Screen& screen, Size size) {
    CHECK(screen.width == size.width);
    CHECK(screen.height == size.height);
    CHECK(screen.cells.size() == static_cast<std::size_t>(size.width * size.height));
    CHECK(screen.row >= 0 && screen.row <= size.height - 2);
    CHECK(screen.col >= 0 && screen.col < size.width);
    CHECK(only_blanks(console::row_text(screen, size.height - 1)));
}

void check_editor(const LineEditor& editor, const ModelLine& model) {
    CHECK(editor.line.size() <= console::max_line_length);
    CHECK(editor.pos <= editor.line.size());
    for (const char c : editor.line) {
        CHECK(static_cast<std::uint8_t>(c) >= 32);
    }
    CHECK(editor.line == model.line);
    CHECK(editor.pos == model.pos);
    if (model.insert_known) {
        CHECK(editor.insert == model.insert);
    }
}

// The line stands at its place, wrapping at the right edge; the cells of it
// that lie in the text area hold its characters, and those it covered
// before and no longer does are blank.
void check_shown(const Screen& screen, const LineOnScreen& place, const LineEditor& editor, bool masked,
                 std::size_t shown_before) {
    const std::size_t reach = std::max(editor.line.size(), shown_before);
    for (std::size_t i = 0; i < reach; ++i) {
        const long offset = static_cast<long>(place.lead.size()) + static_cast<long>(i);
        const long row = place.row + offset / screen.width;
        const long col = offset % screen.width;
        if (row < 0 || row > screen.height - 2) {
            continue;
        }
        const std::uint8_t cell = screen.cells[static_cast<std::size_t>(row * screen.width + col)];
        if (i < editor.line.size()) {
            const std::uint8_t expected = masked ? '*' : static_cast<std::uint8_t>(editor.line[i]);
            CHECK(cell == expected);
        } else {
            CHECK(cell == ' ');
        }
    }
    // The edit position is always in the text area, and the cursor on it,
    // however long the line and small the screen. At the end of a line
    // whose last cell is a row's last column (or of an empty line after a
    // prompt that filled its row) the cursor stands past the end of that row.
    const long offset = static_cast<long>(place.lead.size()) + static_cast<long>(editor.pos);
    const bool past_end = editor.pos == editor.line.size() && offset > 0 && offset % screen.width == 0;
    const long row = place.row + offset / screen.width - (past_end ? 1 : 0);
    CHECK(row >= 0 && row <= screen.height - 2);
    CHECK(screen.row == row);
    CHECK(screen.col == (past_end ? screen.width - 1 : offset % screen.width));
    CHECK(screen.past_end == past_end);
    // A line that fits the text area stands on it whole.
    const long last_char_row =
        editor.line.empty()
            ? row
            : place.row +
                  (static_cast<long>(place.lead.size()) + static_cast<long>(editor.line.size()) - 1) / screen.width;
    const long last_row = std::max(row, last_char_row);
    if (last_row - place.row <= screen.height - 2) {
        CHECK(place.row >= 0);
        CHECK(last_row <= screen.height - 2);
    }
}

void check_answer(const std::string& line) {
    const std::optional<std::string> answer = console::take_answer(line);
    if (answer) {
        CHECK(line.find(*answer) != std::string::npos);
    }
    CHECK(answer == model_answer(line));
}

// ------------------------------------------------------------ the run

struct Entry {
    Screen screen;
    LineOnScreen place;
    LineEditor editor;
    ModelLine model;
    bool masked = false;
    Size size;
};

void start_line(Entry& entry) {
    // After a prompt that filled its row the line starts past its end.
    entry.editor = LineEditor{};
    entry.model = ModelLine{};
    entry.place = console::line_at_cursor(entry.screen);
}

void apply(Entry& entry, Key key) {
    const std::string before = entry.editor.line;
    const EditResult result = console::apply_key(entry.editor, key);
    entry.model = model_key(entry.model, key);
    check_editor(entry.editor, entry.model);
    // Where the mode was left open, the model goes on from the editor's.
    if (!entry.model.insert_known) {
        entry.model.insert = entry.editor.insert;
    }
    CHECK((result == EditResult::enter) == (key.kind == KeyKind::enter));
    CHECK((result == EditResult::break_key) == (key.kind == KeyKind::break_key));
    CHECK(!entry.model.refused || result == EditResult::beep);
    if (result == EditResult::beep) {
        CHECK(entry.editor.line == before);
    }

    const std::size_t shown_before = entry.place.shown_length;
    console::show_line(entry.screen, entry.place, entry.editor, entry.masked);
    check_screen(entry.screen, entry.size);
    check_shown(entry.screen, entry.place, entry.editor, entry.masked, shown_before);

    if (result == EditResult::enter) {
        check_answer(entry.editor.line);
        console::line_end(entry.screen);
        check_screen(entry.screen, entry.size);
        start_line(entry);
    } else if (result == EditResult::break_key) {
        start_line(entry);
    }
}

void run(std::span<const std::uint8_t> input, bool utf8) {
    Entry entry;
    entry.size = sizes[input[0] & 3u];
    entry.masked = (input[0] & 4u) != 0;
    entry.screen = console::make_screen(entry.size.width, entry.size.height);
    check_screen(entry.screen, entry.size);
    const int prompt = input[0] >> 3;
    for (int i = 0; i < prompt; ++i) {
        console::put_byte(entry.screen, '?');
    }
    check_screen(entry.screen, entry.size);
    start_line(entry);

    platform::KeyDecoder decoder = platform::make_key_decoder(glyphs_of(utf8));
    std::vector<Key> keys;
    for (const std::uint8_t byte : input.subspan(1)) {
        keys.clear();
        feed_byte(decoder, byte, keys);
        for (const Key key : keys) {
            apply(entry, key);
        }
    }
    keys.clear();
    expire(decoder, keys);
    for (const Key key : keys) {
        apply(entry, key);
    }
    // Whatever line was left when the typing stopped still has an answer.
    check_answer(entry.editor.line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::span<const std::uint8_t> input(data, size);
    run(input, false);
    run(input, true);
    return 0;
}
