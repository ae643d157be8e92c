// Arbitrary bytes written to the screen model at several sizes, with line
// ends and clears in between, against a model of the screen rules written
// here. Where the rules leave the outcome open (a tab that runs into the last
// column, a cursor key while the cursor stands past the end of its row),
// the model takes over what the screen did and only the invariants are
// checked.
//
// Input: byte 0 picks the size (bits 0-2). In the rest, 255 followed by b
// is a line end when b % 3 == 0, a clear when b % 3 == 1, and the byte 255
// written (then b) otherwise; every other byte is written.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "check.hpp"
#include "console/screen.hpp"

namespace {

using console::Screen;

struct Size {
    int width;
    int height;
};

constexpr std::array<Size, 8> sizes{{{80, 25}, {40, 10}, {20, 3}, {1, 2}, {7, 4}, {9, 2}, {2, 3}, {132, 50}}};

constexpr std::uint8_t blank = 32;
constexpr std::uint8_t marker = 255;

// ------------------------------------------------------------ the model

struct Model {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> cells;
    int row = 0;
    int col = 0;
    bool past_end = false;
    int beeps = 0;
};

Model model_of(const Screen& screen) {
    return Model{screen.width, screen.height, screen.cells, screen.row, screen.col, screen.past_end, screen.beeps};
}

int last_text_row(const Model& model) { return model.height - 2; }

std::uint8_t& cell(Model& model, int row, int col) {
    return model.cells[static_cast<std::size_t>(row * model.width + col)];
}

void blank_rows(Model& model, int first, int last) {
    for (int row = first; row <= last; ++row) {
        for (int col = 0; col < model.width; ++col) {
            cell(model, row, col) = blank;
        }
    }
}

void model_line_end(Model& model) {
    model.past_end = false;
    model.col = 0;
    if (model.row < last_text_row(model)) {
        ++model.row;
        return;
    }
    for (int row = 0; row < last_text_row(model); ++row) {
        for (int col = 0; col < model.width; ++col) {
            cell(model, row, col) = cell(model, row + 1, col);
        }
    }
    blank_rows(model, last_text_row(model), last_text_row(model));
}

void model_show(Model& model, std::uint8_t byte) {
    if (model.past_end) {
        model_line_end(model);
    }
    cell(model, model.row, model.col) = byte;
    if (model.col == model.width - 1) {
        model.past_end = true;
    } else {
        ++model.col;
    }
}

void model_clear(Model& model) {
    blank_rows(model, 0, model.height - 1);
    model.row = 0;
    model.col = 0;
    model.past_end = false;
}

// Applies one byte; returns false when the rules leave the result open.
bool model_put(Model& model, std::uint8_t byte) {
    switch (byte) {
        case 7:
            ++model.beeps;
            return true;
        case 9: {
            // The next tab stop is the next 1-based column 8k + 1.
            const int stop = (model.col / 8 + 1) * 8;
            if (model.past_end || stop >= model.width) {
                return false;
            }
            while (model.col < stop) {
                model_show(model, blank);
            }
            return true;
        }
        case 10:
        case 13:
            model_line_end(model);
            return true;
        case 11:
            model.row = 0;
            model.col = 0;
            model.past_end = false;
            return true;
        case 12:
            blank_rows(model, 0, last_text_row(model));
            model.row = 0;
            model.col = 0;
            model.past_end = false;
            return true;
        case 28:
        case 29:
        case 30:
        case 31:
            break;
        default:
            model_show(model, byte);
            return true;
    }
    if (model.past_end) {
        return false;
    }
    switch (byte) {
        case 28:
            if (model.col < model.width - 1) {
                ++model.col;
            } else if (model.row < last_text_row(model)) {
                ++model.row;
                model.col = 0;
            }
            break;
        case 29:
            if (model.col > 0) {
                --model.col;
            } else if (model.row > 0) {
                --model.row;
                model.col = model.width - 1;
            }
            break;
        case 30:
            model.row = std::max(model.row - 1, 0);
            break;
        default:
            model.row = std::min(model.row + 1, last_text_row(model));
            break;
    }
    return true;
}

// ------------------------------------------------------------ the checks

void check_invariants(const Screen& screen, Size size) {
    CHECK(screen.width == size.width);
    CHECK(screen.height == size.height);
    CHECK(screen.cells.size() == static_cast<std::size_t>(size.width * size.height));
    CHECK(screen.row >= 0 && screen.row <= size.height - 2);
    CHECK(screen.col >= 0 && screen.col < size.width);
    CHECK(!screen.past_end || screen.col == size.width - 1);
    const auto last_row = screen.cells.begin() + (size.height - 1) * size.width;
    CHECK(std::all_of(last_row, screen.cells.end(), [](std::uint8_t c) { return c == blank; }));

    const platform::ScreenView view = console::view_of(screen);
    CHECK(view.width == size.width);
    CHECK(view.height == size.height);
    CHECK(view.cells.size() == screen.cells.size());
    CHECK(view.cursor_row == screen.row);
    CHECK(view.cursor_col == screen.col);
}

void check_model(const Screen& screen, const Model& model) {
    CHECK(screen.cells == model.cells);
    CHECK(screen.row == model.row);
    CHECK(screen.col == model.col);
    CHECK(screen.past_end == model.past_end);
    CHECK(screen.beeps == model.beeps);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::span<const std::uint8_t> input(data, size);
    const Size screen_size = sizes[input[0] & 7u];
    Screen screen = console::make_screen(screen_size.width, screen_size.height);
    CHECK(std::all_of(screen.cells.begin(), screen.cells.end(), [](std::uint8_t c) { return c == blank; }));
    Model model = model_of(screen);
    check_invariants(screen, screen_size);
    check_model(screen, model);

    const std::span<const std::uint8_t> stream = input.subspan(1);
    for (std::size_t i = 0; i < stream.size(); ++i) {
        const std::uint8_t byte = stream[i];
        bool known = true;
        if (byte == marker && i + 1 < stream.size() && stream[i + 1] % 3 != 2) {
            ++i;
            if (stream[i] % 3 == 0) {
                console::line_end(screen);
                model_line_end(model);
            } else {
                console::clear(screen);
                model_clear(model);
            }
        } else {
            console::put_byte(screen, byte);
            known = model_put(model, byte);
        }
        check_invariants(screen, screen_size);
        if (known) {
            check_model(screen, model);
        } else {
            model = model_of(screen);
        }
    }
    return 0;
}
