// The console operations the programs call, and when the terminal is
// brought up to date with the model.
#include <algorithm>
#include <utility>

#include "console/console.hpp"
#include "console/answer.hpp"
#include "console/line_entry.hpp"
#include "console/runtime_error.hpp"
#include "platform/glyphs.hpp"
#include "platform/io.hpp"
#include "platform/secrets.hpp"

namespace console {
namespace {

constexpr std::string_view redo_text = "Redo from start";

// Text at the cursor and a line end: on the model, and to the output.
void put(Console& console, std::string_view text) {
    put_text(console.screen, text);
    follow(console.output, Change::text, text);
}

void end_line(Console& console) {
    line_end(console.screen);
    follow(console.output, Change::line_end);
}

void show_typed(Console& console, const LineEditor& editor, bool masked) {
    const std::string stars = masked ? std::string(editor.line.size(), '*') : std::string();
    follow(console.output, Change::typed, masked ? std::string_view(stars) : std::string_view(editor.line));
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
// for it.
std::string read_line(Console& console, Echo echo) {
    LineEditor editor;
    editor.line.reserve(max_line_length);
    platform::keep_in_memory(editor.line);
    const platform::WipedAtEnd wipe_line{editor.line};
    const TakenKeysForgotten forget_keys{console.input};
    LineOnScreen place = line_at_cursor(console.screen);
    follow(console.output, Change::typing_starts);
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
        const std::optional<platform::Key> key = platform::read_key(console.input);
        if (!key) {
            // The end of the input ends the dialogue as the break key does:
            // there is no one left to answer.
            stand_after_line(console.screen, place, editor, masked);
            break_run();
        }
        if (key->kind == platform::KeyKind::Redraw) {
            // Continued after a stop (the shell has written over the screen)
            // or resized. The flush at the top of the loop draws it all again.
            follow(console.output, Change::written_over);
            continue;
        }
        switch (apply_key(editor, *key)) {
            case EditResult::beep:
                ++console.screen.beeps;
                break;
            case EditResult::changed:
                break;
            case EditResult::enter:
                place_cursor_in_line(console.screen, place, editor);
                end_line(console);
                // The line as taken is on the screen whatever comes next.
                flush(console);
                return std::move(editor.line);
            case EditResult::break_key:
                stand_after_line(console.screen, place, editor, masked);
                break_run();
        }
        show_line(console.screen, place, editor, masked);
        show_typed(console, editor, masked);
    }
}

}  // namespace

Console make_console(const platform::TerminalSetup& setup) {
    Console console;
    console.screen = make_screen(setup.width, setup.height);
    console.output = make_output(setup, console.screen.width, console.screen.height);
    console.input = platform::make_key_input(setup.input_fd, setup.input_is_terminal, setup.utf8);
    console.report_fd = 1;
    console.report_on_terminal = platform::is_terminal(console.report_fd);
    console.stdin_redirected = setup.stdin_redirected;
    console.stdout_redirected = setup.stdout_redirected;
    return console;
}

void clear_screen(Console& console) {
    clear(console.screen);
    follow(console.output, Change::cleared);
    flush_soon(console);
}

void write_text(Console& console, std::string_view text) {
    put(console, text);
    flush_soon(console);
}

void write_text_line(Console& console, std::string_view text) {
    put_text(console.screen, text);
    line_end(console.screen);
    follow(console.output, Change::text_line, text);
    flush_soon(console);
}

void set_cursor_row(Console& console, int row) {
    move_to_row(console.screen, std::max(row, 1) - 1);
    follow(console.output, Change::row_set);
    flush_soon(console);
}

std::string read_answer(Console& console, std::string_view prompt, Echo echo) {
    for (;;) {
        put(console, prompt);
        std::string line = read_line(console, echo);
        const platform::WipedAtEnd wipe_line{line};
        if (std::optional<std::string> answer = take_answer(line)) {
            platform::keep_in_memory(*answer);
            const platform::WipedAtEnd wipe_answer{*answer};
            // The answer goes back in the line's locked storage, which
            // holds it without growing, and that storage goes to the caller:
            // a string of its own, so that wipe_line wipes what is left here.
            line.assign(*answer);
            flush_soon(console);
            return std::string(std::move(line));
        }
        end_line(console);
        put(console, redo_text);
        end_line(console);
    }
}

std::string answer_as_name(const Console& console, std::string_view answer) {
    if (!console.input.decoder.utf8) {
        return std::string(answer);
    }
    return platform::utf8_of_high_characters(answer);
}

void flush(Console& console) { show_frame(console.output, console.screen); }

void flush_soon(Console& console) {
    // A continue after a stop during the pass: draw everything, now.
    if (platform::take_redraw_request()) {
        follow(console.output, Change::written_over);
        flush(console);
        return;
    }
    show_frame_soon(console.output, console.screen);
}

std::string settle_before_report(Console& console) { return settle(console.output, console.screen, console.report_fd, Settling::before_report); }

std::string settle_at_normal_end(Console& console) { return settle(console.output, console.screen, console.report_fd, Settling::at_normal_end); }

}  // namespace console
