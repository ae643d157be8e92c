// The console the dialogue runs on: the operations the programs call
// (clear, write, place the cursor, ask) over the screen model, the line
// entry and the terminal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/screen.hpp"
#include "console/teletype.hpp"
#include "platform/display.hpp"
#include "platform/key_input.hpp"
#include "platform/terminal.hpp"

namespace console {

struct Console {
    Screen screen;
    platform::Display display;  // display.fd == -1: nothing drawn live
    Teletype teletype;          // teletype.fd == -1: no teletype (see on_teletype)
    platform::KeyInput input;
    int report_fd = 1;  // standard output: the report, "*Break*", the key wait
    // report_fd is a terminal, whose line ends are CR LF; to a pipe or a
    // file every line written ends in LF alone.
    bool report_on_terminal = true;
    bool stdin_redirected = false;
    bool stdout_redirected = false;
    bool plain = false;                       // no terminal at all: the rows are written out at the end
    platform::Clock::time_point last_bell{};  // on a teletype: when a bell last rang
};

// The dialogue goes out as on a teletype: the terminal cannot move its cursor.
inline bool on_teletype(const Console& console) { return console.teletype.fd >= 0; }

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

// Draws when the last frame is older than about 1/30 s.
void flush_soon(Console& console);

// At the end of a run, before the report or "*Break*": brings the terminal
// to the model (a teletype pays the line end it still owes; one that the
// report does not reach ends its line) and returns what must go to
// standard output first, so that what follows stands where the cursor is:
// the rows in plain mode, else nothing.
std::string settle_before_report(Console& console);

// At a normal end: the terminal brought to the model, a teletype's line
// ended, and the rows in plain mode with their last line ended, else
// nothing.
std::string settle_at_normal_end(Console& console);

}  // namespace console
