// The console the dialogue runs on: the operations the programs call
// (clear, write, place the cursor, ask) over the screen model, the line
// entry and the terminal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "console/screen.hpp"
#include "console/teletype.hpp"
#include "platform/display.hpp"
#include "platform/key_input.hpp"
#include "platform/terminal.hpp"

namespace console {

// No terminal at all: the rows of the final screen go to standard output.
struct PlainOutput {
    const platform::GlyphTable* glyphs = nullptr;
};

// Where the dialogue goes, chosen once by make_console: a screen drawn
// with cursor moves a frame at a time (a display without a descriptor
// draws nothing: a test's console), the dialogue sent as on a teletype,
// each change as it is made, or plain output. Only console.cpp asks
// which one a console has.
using Output = std::variant<platform::Display, Teletype, PlainOutput>;

struct Console {
    Screen screen;
    // The terminal's character set, decided by make_console: the output
    // shows its glyphs and the key input reads keys in it.
    const platform::GlyphTable* glyphs = nullptr;
    Output output;
    platform::KeyInput input;
    int report_fd = 1;  // standard output: the report, "*Break*", the key wait
    // report_fd is a terminal, whose line ends are CR LF; to a pipe or a
    // file every line written ends in LF alone.
    bool report_on_terminal = true;
    bool stdin_redirected = false;
    bool stdout_redirected = false;
};

// A console for the terminal that probe_terminal found.
Console make_console(const platform::TerminalSetup& setup);

// Where cursor sequences go, for the terminal's undo at the end: a drawn
// screen's descriptor; -1 for the other outputs, which are sent none.
int drawn_fd(const Console& console);

// How the typed line is shown.
enum class Echo : std::uint8_t { shown, masked };

void clear_screen(Console& console);
void write_text(Console& console, std::string_view text);
void write_text_line(Console& console, std::string_view text);

// Moves the cursor to `row` (1-based) of the text area; the column stays.
void set_cursor_row(Console& console, int row);

// Writes the prompt, reads a line, writes a line end and returns the answer;
// asks again by itself after "Redo from start". nullopt when Ctrl-C or the
// end of input came instead, with the typed line shown: the caller then
// ends the run with a break.
std::optional<std::string> read_answer(Console& console, std::string_view prompt, Echo echo = Echo::shown);

// An answer made part of a file name: when the keyboard's bytes are UTF-8,
// its characters from 128 up become the UTF-8 characters they were typed
// as (é, 130, gives "é"); else the answer's bytes as they are.
std::string answer_as_name(const Console& console, std::string_view answer);

// Brings the terminal up to date with the model now.
void flush(Console& console);

// Brings the terminal to the model before the report or "*Break*", and
// returns what must go to standard output before it: the rows in plain
// output, else nothing. A teletype pays the line end it owes, and ends its
// line when the report goes elsewhere.
std::string finish_before_report(Console& console);

// The same at the normal end: a teletype ends its line, plain output's
// rows end with a line end.
std::string finish_at_normal_end(Console& console);

}  // namespace console
