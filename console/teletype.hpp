// The dialogue on a terminal that cannot move its cursor (TERM dumb, unset
// or empty: an editor's shell buffer, a serial console): the same text as
// the screen, sent out as it is written, in order, with nothing but
// printable glyphs, CR, LF, BS and BEL. What is typed is echoed at the end
// of the text; a progress figure goes over the one before with CR.
//
// All but send() only keep what the terminal's current line shows and
// append to `unsent` the bytes that bring it there. send() writes them and
// empties `unsent`, also when the terminal refused them: what it held is
// dropped, not sent again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.hpp"
#include "platform/glyphs.hpp"

namespace console {

// What the next shown character must be preceded by. A line end is held
// back until something follows it, so that a line rewritten from its start
// (the progress figure) can be reached again with CR.
enum class Owed : std::uint8_t { nothing, line_end, carriage_return };

struct Teletype {
    int fd = -1;
    // What each cell is sent as; set by make_teletype.
    const platform::GlyphTable* glyphs = nullptr;
    int width = 80;        // where the terminal wraps a long line
    std::string line;      // the current line from its column 1, code page 437, over all its rows
    std::size_t head = 0;  // where the print head stands in `line`
    Owed owed = Owed::nothing;
    std::size_t typed_from = 0;  // where the line being typed begins in `line`
    std::string unsent;
    platform::Clock::time_point last_bell{};  // when a bell last rang
};

Teletype make_teletype(int fd, int width, const platform::GlyphTable& glyphs);

// What the console has just done to the model, for an output to mirror,
// and the teletype form of each.
enum class Change : std::uint8_t {
    // `text` written by the screen rules as far as a teletype can follow
    // them: shown bytes as their glyphs, 9 as blanks to the next tab stop,
    // 10 and 13 as a line end, 11 and 12 as a fresh line. Bells are left to
    // the screen model's count (send). Cursor moves (28 to 31) have no
    // teletype form.
    text,
    // `text` and a line end; when the line is being rewritten from its
    // start and already shows `text` there, nothing at all goes out.
    text_line,
    // The cursor went back up to a row: the nearest a teletype comes is
    // the start of the line just ended, so its line end becomes a CR.
    row_set,
    // The screen was cleared: what follows starts on a line of its own.
    cleared,
    // A line is about to be typed: what is owed goes out, and the typed
    // text is counted from the print head.
    typing_starts,
    // The line being typed now shows `text` (masked or not). Characters
    // added at its end are printed, characters taken off its end rubbed out
    // with BS blank BS; any other change redraws the line after a CR, or on
    // a new line when the old one ran onto a second row, which BS and CR
    // cannot reach.
    typed,
    // The terminal was used by someone else (a stop and continue) or
    // resized: the current line again from its start.
    written_over,
};

void mirror_change(Teletype& teletype, Change change, std::string_view text = {});

// What becomes of the current line when the teletype finishes.
enum class OpenLine : std::uint8_t {
    kept,   // the report follows on this terminal, right after it
    ended,  // nothing follows here: the shell's prompt starts in column 1
};

// Before the report or at the normal end: what is owed goes out, and the
// current line is ended or kept.
void teletype_finish(Teletype& teletype, OpenLine open_line);

// Writes what is unsent, ringing `beeps` bells after it.
void send(Teletype& teletype, int beeps);

}  // namespace console
