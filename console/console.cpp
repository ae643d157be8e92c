// The console operations the programs call, and how each output brings
// the terminal up to date with the model.
#include <algorithm>
#include <chrono>
#include <utility>

#include "console/console.hpp"
#include "console/answer.hpp"
#include "console/line_entry.hpp"
#include "platform/glyphs.hpp"
#include "platform/io.hpp"
#include "platform/secrets.hpp"

namespace console {
namespace {

using namespace std::chrono_literals;

// About thirty frames a second: fast output (the progress line) costs
// one write per frame, not one per character.
constexpr auto frame_interval = 33ms;

constexpr std::string_view redo_text = "Redo from start";

// When a frame is shown: now, or only once the last is a frame interval old.
enum class Draw : std::uint8_t { now, when_due };

// What the output finishes for: the report (or "*Break*"), or the normal end.
enum class Ending : std::uint8_t { before_report, normal_end };

// Each output's own rules: how it mirrors a change to the model (a
// teletype's are its own), how it shows a frame with one bell for those
// rung since the last, and what it finishes before a report or at the
// normal end, returning the text that must go to standard output first.

// A drawn screen draws the model itself: all of it again once the
// terminal was written over.
void mirror_change(platform::Display& display, Change change, std::string_view) {
    if (change == Change::written_over) platform::invalidate(display);
}

void show_frame(platform::Display& display, Screen& screen, Draw draw) {
    // Without a descriptor the bells stay counted: nothing has rung them.
    if (display.fd < 0) return;
    const bool due = platform::Clock::now() - display.last_draw >= frame_interval;
    if (draw == Draw::when_due && !due) return;
    platform::draw(display, view_of(screen), screen.beeps);
    screen.beeps = 0;
}

std::string finish_output(platform::Display&, Screen&, int, Ending) { return {}; }

// A teletype is sent each change at once: a change is at most a line, and
// a figure that stays the same sends nothing. Its bells ring as a drawn
// screen's do, one a frame interval at most: the bells counted since are
// that one bell, so a paste of refused keys beeps once.
void show_frame(Teletype& teletype, Screen& screen, Draw) {
    const platform::Clock::time_point now = platform::Clock::now();
    const bool ring = screen.beeps > 0 && now - teletype.last_bell >= frame_interval;
    if (ring) {
        screen.beeps = 0;
        teletype.last_bell = now;
    }
    send(teletype, ring ? 1 : 0);
}

// What is owed goes out; the line ends too when nothing follows on the
// teletype's own descriptor.
std::string finish_output(Teletype& teletype, Screen&, int report_fd, Ending ending) {
    const bool line_ends = ending == Ending::normal_end || teletype.fd != report_fd;
    teletype_finish(teletype, line_ends ? OpenLine::ended : OpenLine::kept);
    return {};
}

// Plain output shows nothing live, and the bells stay counted.
void mirror_change(PlainOutput&, Change, std::string_view) {}
void show_frame(PlainOutput&, Screen&, Draw) {}

std::string finish_output(PlainOutput& plain, Screen& screen, int, Ending ending) {
    std::string rows = plain_rows(screen, *plain.glyphs);
    if (ending == Ending::normal_end && !rows.empty() && rows.back() != '\n') {
        rows += '\n';
    }
    return rows;
}

void mirror_change(Console& console, Change change, std::string_view text = {}) {
    std::visit([&](auto& output) { mirror_change(output, change, text); }, console.output);
}

void show_frame(Console& console, Draw draw) {
    Screen& screen = console.screen;
    std::visit([&](auto& output) { show_frame(output, screen, draw); }, console.output);
}

// Draws when the last frame is older than about 1/30 s.
void flush_soon(Console& console) {
    // A continue after a stop during the pass: draw everything, now.
    if (platform::take_redraw_request()) {
        mirror_change(console, Change::written_over);
        return flush(console);
    }
    show_frame(console, Draw::when_due);
}

// The frame comes after what the output finished.
std::string finish_output(Console& console, Ending ending) {
    Screen& screen = console.screen;
    const int report_fd = console.report_fd;
    const auto finish = [&](auto& output) { return finish_output(output, screen, report_fd, ending); };
    std::string text = std::visit(finish, console.output);
    flush(console);
    return text;
}

Output make_output(const platform::TerminalSetup& setup, const Console& console) {
    const Screen& screen = console.screen;
    const platform::GlyphTable& glyphs = *console.glyphs;
    if (setup.display_fd < 0) return PlainOutput{&glyphs};
    if (setup.teletype) return make_teletype(setup.display_fd, screen.width, glyphs);
    return platform::make_display(setup.display_fd, screen.width, screen.height, glyphs);
}

// Text at the cursor and a line end: on the model, and to the output.
void put(Console& console, std::string_view text) {
    put_text(console.screen, text);
    mirror_change(console, Change::text, text);
}

// Byte 10 is a line end, by the screen rules and on a teletype.
void end_line(Console& console) { put(console, "\n"); }

void show_typed(Console& console, const LineEditor& editor, bool masked) {
    const std::string stars = masked ? std::string(editor.line.size(), '*') : std::string();
    mirror_change(console, Change::typed, masked ? std::string_view(stars) : std::string_view(editor.line));
}

// The keys a line was typed with are wiped when it is taken, however the
// reading ends.
struct TakenKeysForgotten {
    platform::KeyInput& input;
    ~TakenKeysForgotten() { platform::forget_taken_keys(input); }
};

// "*Break*" stands right after the last typed character: the line is shown
// with the cursor at its end. "*Break*" is written past the screen rules,
// so a cursor past the end of a row (the line, or the prompt before an
// empty one, filled it) first goes to the next row, as the screen rules
// take it before a character; on the bottom row the text area scrolls.
void stand_after_line(Screen& screen, LineOnScreen& place, LineEditor& editor, bool masked) {
    editor.pos = editor.line.size();
    show_line(screen, place, editor, masked);
    if (screen.past_end) {
        line_end(screen);
    }
}

// Reads keys into one line until Enter; returns the typed line, in the
// editor's own storage. The line may be the key code: its storage is
// reserved whole and locked in memory, so that no growing leaves a copy
// behind and none goes to swap, and wiped at every end, with the keys read
// for it. nullopt after the break key or at the end of the input.
std::optional<std::string> read_line(Console& console, Echo echo) {
    LineEditor editor;
    editor.line.reserve(max_line_length);
    platform::keep_in_memory(editor.line);
    const platform::WipedAtEnd wipe_line{editor.line};
    const TakenKeysForgotten forget_keys{console.input};
    LineOnScreen place = line_at_cursor(console.screen);
    mirror_change(console, Change::typing_starts);
    const bool masked = echo == Echo::masked;
    for (;;) {
        // The line is drawn before every wait for a key. Keys already read
        // (a paste) are taken a frame interval at a time, so a paste costs
        // a few frames and a few bells, not one of each per key.
        if (platform::has_ready_key(console.input)) {
            flush_soon(console);
        } else {
            flush(console);
        }
        // The end of the input ends the dialogue as the break key does:
        // there is no one left to answer.
        const platform::Key key =
            platform::read_key(console.input).value_or(platform::Key{platform::KeyKind::break_key, 0});
        if (key.kind == platform::KeyKind::redraw) {
            // Continued after a stop (the shell has written over the screen)
            // or resized. The flush at the top of the loop draws it all again.
            mirror_change(console, Change::written_over);
            continue;
        }
        switch (apply_key(editor, key)) {
            case EditResult::beep:
                ++console.screen.beeps;
                break;
            case EditResult::changed:
                break;
            case EditResult::enter:
                // The line end goes from the edit position, where show_line
                // left the cursor (an untouched line starts at the cursor).
                end_line(console);
                // The line as taken is on the screen whatever comes next.
                flush(console);
                return std::move(editor.line);
            case EditResult::break_key:
                stand_after_line(console.screen, place, editor, masked);
                return std::nullopt;
        }
        show_line(console.screen, place, editor, masked);
        show_typed(console, editor, masked);
    }
}

}  // namespace

Console make_console(const platform::TerminalSetup& setup) {
    Console console;
    console.screen = make_screen(setup.width, setup.height);
    const platform::GlyphTable& glyphs = platform::glyph_table(setup.character_set);
    console.glyphs = &glyphs;
    console.output = make_output(setup, console);
    // What a drawn screen keeps of the frame shown is as large as the
    // model: taken now, so that a lack of memory for it ends start-up, not
    // the first frame, nor the drawing before a report.
    if (auto* display = std::get_if<platform::Display>(&console.output))
        display->shown.reserve(console.screen.cells.size());
    console.input = platform::make_key_input(setup.input_fd, setup.input_is_terminal, glyphs);
    console.report_on_terminal = platform::is_terminal(console.report_fd);
    console.stdin_redirected = setup.stdin_redirected;
    console.stdout_redirected = setup.stdout_redirected;
    return console;
}

int drawn_fd(const Console& console) {
    const auto* display = std::get_if<platform::Display>(&console.output);
    return display != nullptr ? display->fd : -1;
}

void clear_screen(Console& console) {
    clear(console.screen);
    mirror_change(console, Change::cleared);
    flush_soon(console);
}

void write_text(Console& console, std::string_view text) {
    put(console, text);
    flush_soon(console);
}

void write_text_line(Console& console, std::string_view text) {
    put_text(console.screen, text);
    line_end(console.screen);
    mirror_change(console, Change::text_line, text);
    flush_soon(console);
}

void set_cursor_row(Console& console, int row) {
    Screen& screen = console.screen;
    place_cursor(screen, std::max(row, 1) - 1, screen.col, screen.past_end);
    mirror_change(console, Change::row_set);
    flush_soon(console);
}

std::optional<std::string> read_answer(Console& console, std::string_view prompt, Echo echo) {
    for (;;) {
        put(console, prompt);
        std::optional<std::string> typed = read_line(console, echo);
        if (!typed) return std::nullopt;
        std::string& line = *typed;
        const platform::WipedAtEnd wipe_line{line};
        if (std::optional<std::string> answer = take_answer(line)) {
            platform::keep_in_memory(*answer);
            const platform::WipedAtEnd wipe_answer{*answer};
            // The answer goes back in the line's locked storage, which
            // holds it without growing, and that storage goes to the caller:
            // a string of its own, so that wipe_line wipes what is left here.
            line.assign(*answer);
            flush_soon(console);
            return std::optional<std::string>(std::in_place, std::move(line));
        }
        end_line(console);
        put(console, redo_text);
        end_line(console);
    }
}

std::string answer_as_name(const Console& console, std::string_view answer) {
    if (console.glyphs->character_set != platform::CharacterSet::utf8) {
        return std::string(answer);
    }
    return platform::utf8_of_high_characters(answer);
}

void flush(Console& console) { show_frame(console, Draw::now); }

std::string finish_before_report(Console& console) { return finish_output(console, Ending::before_report); }

std::string finish_at_normal_end(Console& console) { return finish_output(console, Ending::normal_end); }

}  // namespace console
