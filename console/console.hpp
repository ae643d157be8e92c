// The console the dialogue runs on: a screen model in memory that the
// screen rules act on, the line entry with its answer rule, and the
// operations the programs call (clear, write, place the cursor, ask).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"

namespace console {

// ---------------------------------------------------------------- the screen model

// Rows and columns are 0-based here; the text area is every row but the
// last, which text output never touches.
struct Screen {
    int width = 80;
    int height = 25;
    std::vector<std::uint8_t> cells;   // width * height bytes, blanks are 32
    int row = 0;
    int col = 0;
    bool past_end = false;   // a character went into the last column
    int beeps = 0;           // bells rung and not yet drawn
};

Screen make_screen(int width, int height);

// One byte at the cursor by the screen rules: shown as its symbol, or
// acted on (7 9 10 11 12 13 28 29 30 31).
void put_byte(Screen& screen, std::uint8_t byte);
void put_text(Screen& screen, std::string_view text);

// The cursor to column 1 of the next row; on the bottom row of the text
// area the text area scrolls up by one instead.
void line_end(Screen& screen);

// Blanks every row, the last one too; cursor to the top left.
void clear(Screen& screen);

// The bytes of one row, 0-based, as stored (for tests and plain mode).
std::string row_text(const Screen& screen, int row);

// What a renderer draws: the cells and the visible cursor, which stays in
// the last column while past_end.
platform::ScreenView view_of(const Screen& screen);

// ---------------------------------------------------------------- line entry

struct LineEditor {
    std::string line;         // at most 255 characters, each 32..255
    std::size_t pos = 0;      // edit position, 0..line.size()
    bool insert = false;      // overwrite mode first
};

inline constexpr std::size_t max_line_length = 255;

enum class EditResult : std::uint8_t { changed, beep, enter, break_key };

// Applies one key of the editing table to the line.
EditResult apply_key(LineEditor& editor, platform::Key key);

// The answer rule. nullopt when the line is refused ("Redo from start"):
// a comma after the answer, or text after a closing double quote.
std::optional<std::string> take_answer(std::string_view line);

// Where a line being typed stands on the screen, and how much of the screen
// it covered when it was last shown.
struct LineOnScreen {
    int row = 0;
    int col = 0;
    std::size_t shown_length = 0;
};

// Shows the line at its place (each character as its symbol, or '*' when
// masked), blanks what it no longer covers, scrolls the text area when it
// runs past the bottom, and puts the cursor at the edit position.
void show_line(Screen& screen, LineOnScreen& place, const LineEditor& editor, bool masked);

// Puts the cursor at `index` characters from the start of the line.
void place_cursor_in_line(Screen& screen, const LineOnScreen& place, std::size_t index);

// ---------------------------------------------------------------- the console

struct Console {
    Screen screen;
    platform::Display display;       // display.fd == -1: nothing drawn live
    platform::KeyInput input;
    int report_fd = 1;               // standard output: the report, "*Break*", the key wait
    bool stdin_redirected = false;
    bool stdout_redirected = false;
    bool plain = false;              // no live screen: the rows are written out at the end
};

// A console for the terminal that probe_terminal found.
Console make_console(const platform::TerminalSetup& setup);

// How the typed line is shown.
enum class Echo : std::uint8_t { shown, masked };

void clear_screen(Console& console);
void write_text(Console& console, std::string_view text);
void write_text_line(Console& console, std::string_view text);

// Moves the cursor to `row` (1-based) of the text area; the column stays.
void set_cursor_row(Console& console, int row);

// Writes the prompt, reads a line, writes a line end and returns the answer;
// asks again by itself after "Redo from start". Ctrl-C or the end of input
// ends the run through break_run.
std::string read_answer(Console& console, std::string_view prompt, Echo echo = Echo::shown);

// Brings the terminal up to date with the model now.
void flush(Console& console);

// Draws when the last frame is older than about 1/30 s.
void flush_soon(Console& console);

// Plain mode: the rows of the final screen, from the top down to the
// cursor's row, trailing blanks removed, as UTF-8 lines. The cursor's row
// is written only up to the cursor, with no line end.
std::string plain_rows(const Screen& screen, bool utf8);

}  // namespace console
