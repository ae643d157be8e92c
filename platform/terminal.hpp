// The terminal the run is on: what was found at start, raw mode, the
// signal handlers that give the terminal back, typed-ahead bytes.
#pragma once

#include "platform/glyphs.hpp"

namespace platform {

// What the run found at start: where keys come from, where the screen is
// drawn, and whether standard input and output are redirected.
struct TerminalSetup {
    int input_fd = 0;  // always standard input
    bool input_is_terminal = false;
    int display_fd = -1;         // -1: no terminal to show the dialogue on (plain mode)
    bool display_owned = false;  // display_fd is /dev/tty, opened by us
    bool teletype = false;       // TERM dumb, unset or empty: no cursor addressing on display_fd
    int width = 80;              // the terminal's size at start, else 80 by 25
    int height = 25;
    CharacterSet character_set = CharacterSet::utf8;  // the locale's
    bool stdin_redirected = false;
    bool stdout_redirected = false;
};

// Opens /dev/null on each of descriptors 0 to 2 that is closed, as the
// first step of a run: a file or terminal the program opens then never
// lands on a standard descriptor by chance (where the report would be
// written into it, or the display taken for standard output).
void open_closed_standard_descriptors();

// Closes standard output at the end of a run, so that a file system that
// reports a lost write only then (on close) is heard. False when it did.
bool close_standard_output();

// Looks at standard input and output, /dev/tty, the size, TERM and the
// locale. Draws on /dev/tty when standard output is not the controlling
// terminal.
TerminalSetup probe_terminal();

// The largest size taken from a terminal: a window beyond it is drawn on
// in its top left part only. Far beyond any window a person reads (three
// 4K screens side by side in a 6-pixel font are 1920 columns; two stacked
// in a 12-pixel font, 360 rows), and it keeps the screen model, and the
// cells a frame looks at, to 2 MiB.
inline constexpr int largest_width = 2048;
inline constexpr int largest_height = 1024;

// The size of terminal `fd`, at most largest_width by largest_height;
// false (and nothing changed) when it has none.
bool terminal_size(int fd, int& width, int& height);

// Closes what probe_terminal opened (/dev/tty when it was opened by us).
void release_terminal(const TerminalSetup& setup);

// Installs the handlers. Every signal whose default action ends the
// process runs the undos registered with undo_at_ending_signal, gives the
// terminal back and then ends it by that signal; one
// the parent ignored stays ignored. SIGPIPE and SIGXFSZ are ignored.
// SIGTSTP gives the terminal back (waiting half a second at most for a
// terminal to take the cursor sequence) and stops; SIGCONT puts raw mode back
// and asks for a full redraw (take_redraw_request), as SIGWINCH does.
// Call before enter_raw_mode.
void install_signal_handlers();

// An undo that a signal ending the process runs before it gives the
// terminal back: a change of another layer's that must not outlive the
// process (room reserved past a file's end). Only async-signal-safe calls.
using EndingUndo = void (*)() noexcept;

// The most undos there is room for.
inline constexpr int most_ending_undos = 4;

// Adds `undo` to what every ending signal runs; one already added is not
// added twice. Safe to call while a handler may run. More than
// most_ending_undos of them is a fault of the code: the process aborts.
void undo_at_ending_signal(EndingUndo undo) noexcept;

// True once after the process was continued from a stop or the terminal
// was resized: the screen must be drawn in full again, at the terminal's
// size then. Clears the request.
bool take_redraw_request();

// Saves the attributes of `fd` (a terminal) and switches it to raw mode:
// no echo, no canonical input, no signal keys, no output processing.
// Returns false when `fd` is not a terminal; nothing is changed then.
bool enter_raw_mode(int fd);

// The descriptor the screen is drawn on, where restore_terminal shows the
// cursor again; -1 for none.
void register_display_fd(int fd);

// Drops what was typed on the raw terminal and never read, puts back the
// attributes saved by enter_raw_mode and shows the cursor. Safe to call
// more than once, and from a signal handler.
void restore_terminal() noexcept;

// Drops every byte typed on terminal `fd` and not yet read.
void discard_typed_ahead(int fd);

}  // namespace platform
