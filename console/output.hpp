// Where the console's text goes, chosen once when the console is made: a
// screen drawn with cursor moves, the dialogue sent out as on a teletype,
// or plain output, with no terminal at all, where the rows are written out
// at the end. Each form knows how it follows the model, shows a frame with
// its bells, and settles before text goes to standard output; nothing
// outside output.cpp asks which form is in use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "console/screen.hpp"
#include "console/teletype.hpp"
#include "platform/clock.hpp"
#include "platform/display.hpp"
#include "platform/terminal.hpp"

namespace console {

// Frames of the model, at most one a frame interval, each bell rung since
// the last one ringing once. A display without a descriptor draws nothing
// and leaves the bells counted (a test's console).
struct DrawnOutput {
    platform::Display display;
};

// Each change sent as it is made; bells one a frame interval at most.
struct TeletypeOutput {
    Teletype teletype;
    platform::Clock::time_point last_bell{};
};

// Nothing shown live: the rows of the final screen go to standard output.
struct PlainOutput {
    bool utf8 = true;
};

using Output = std::variant<DrawnOutput, TeletypeOutput, PlainOutput>;

// The form for the terminal that probe_terminal found, on a screen model
// of `width` by `height`.
Output make_output(const platform::TerminalSetup& setup, int width, int height);

// Where cursor sequences go, for the terminal's undo: a drawn screen's
// descriptor; -1 for the other forms, which are sent none.
int drawn_fd(const Output& output);

// What the console has just done to the model. A teletype shows each
// change as it goes; a drawn screen shows the model itself a frame at a
// time and only needs to know when the terminal was written over.
enum class Change : std::uint8_t {
    text,  // `text` written at the cursor
    line_end,
    text_line,  // `text` and a line end (a figure rewritten in place)
    row_set,    // the cursor went to another row
    cleared,
    typing_starts,  // a line is about to be typed at the cursor
    typed,          // the line being typed now shows `text`
    written_over,   // the terminal was used by another program or resized
};

void follow(Output& output, Change change, std::string_view text = {});

// Brings the terminal up to date with the model now.
void show_frame(Output& output, Screen& screen);

// Shows the model when its last frame is older than a frame interval.
void show_frame_soon(Output& output, Screen& screen);

enum class Settling : std::uint8_t { before_report, at_normal_end };

// Brings the terminal to the model before standard output (`report_fd`)
// takes the report, "*Break*" or the run's end, and returns the text that
// must go there first: plain output's rows, ended by a line end at the
// normal end. A teletype pays the line end it owes, and ends its line when
// nothing more follows on its own descriptor.
std::string settle(Output& output, Screen& screen, int report_fd, Settling settling);

}  // namespace console
