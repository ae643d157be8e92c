// Drawing the screen model on a terminal: only what changed, one write a frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "platform/glyphs.hpp"

namespace platform {

// Where the cell at `row`, `col` is kept in a grid `width` cells wide
// stored row by row: the screen model's and the renderer's.
constexpr std::size_t cell_index(int width, int row, int col) {
    return static_cast<std::size_t>(row) * static_cast<std::size_t>(width) + static_cast<std::size_t>(col);
}

// What the renderer draws: cells of 8-bit characters (code page 437) and
// the visible cursor, all 0-based.
struct ScreenView {
    int width = 80;
    int height = 25;
    std::span<const std::uint8_t> cells;  // width * height, row by row
    int cursor_row = 0;
    int cursor_col = 0;
};

// The terminal side of the screen: what it shows now, to draw only changes.
struct Display {
    int fd = -1;                         // -1: nothing is drawn
    const GlyphTable* glyphs = nullptr;  // set by make_display
    int width = 80;
    int height = 25;
    std::vector<std::uint8_t> shown;  // empty until the first frame
    int shown_cursor_row = -1;
    int shown_cursor_col = -1;
    Clock::time_point last_draw{};
};

Display make_display(int fd, int width, int height, const GlyphTable& glyphs);

// The bytes that bring the terminal from what `display` shows to `view`,
// ringing the bell once when `beeps` is above 0; records the view as shown. Pure apart
// from `display`.
std::string render_frame(Display& display, const ScreenView& view, int beeps);

// Renders and writes the frame in one write. Does nothing without a fd.
// When the terminal does not take the frame, nothing counts as shown.
void draw(Display& display, const ScreenView& view, int beeps);

// Forgets what the terminal shows, so that the next frame redraws it all
// (after the terminal was handed to another program and back, or resized),
// and takes the terminal's size now: the frame is cropped to it.
void invalidate(Display& display);

}  // namespace platform
