// The console operations the programs call, and when the terminal is
// brought up to date with the model.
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

// Text at the cursor and a line end: on the model, and on a teletype as
// they go out.
void put(Console& console, std::string_view text) {
    put_text(console.screen, text);
    if (on_teletype(console)) teletype_text(console.teletype, text);
}

void end_line(Console& console) {
    line_end(console.screen);
    if (on_teletype(console)) teletype_line_end(console.teletype);
}

void show_typed(Console& console, const LineEditor& editor, bool masked) {
    if (on_teletype(console)) {
        teletype_show_typed(console.teletype, masked ? std::string(editor.line.size(), '*') : editor.line);
    }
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
    if (on_teletype(console)) teletype_start_typing(console.teletype);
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
            return std::nullopt;
        }
        if (key->kind == platform::KeyKind::Redraw) {
            // Continued after a stop (the shell has written over the screen)
            // or resized. The flush at the top of the loop draws it all again.
            platform::invalidate(console.display);
            if (on_teletype(console)) teletype_reprint(console.teletype);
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
    const int drawn_fd = setup.teletype ? -1 : setup.display_fd;
    console.display = platform::make_display(drawn_fd, console.screen.width, console.screen.height, setup.utf8);
    const int teletype_fd = setup.teletype ? setup.display_fd : -1;
    console.teletype = make_teletype(teletype_fd, console.screen.width, setup.utf8);
    console.input = platform::make_key_input(setup.input_fd, setup.input_is_terminal, setup.utf8);
    console.report_fd = 1;
    console.report_on_terminal = platform::is_terminal(console.report_fd);
    console.stdin_redirected = setup.stdin_redirected;
    console.stdout_redirected = setup.stdout_redirected;
    console.plain = setup.display_fd < 0;
    return console;
}

void clear_screen(Console& console) {
    clear(console.screen);
    if (on_teletype(console)) teletype_fresh_line(console.teletype);
    flush_soon(console);
}

void write_text(Console& console, std::string_view text) {
    put(console, text);
    flush_soon(console);
}

void write_text_line(Console& console, std::string_view text) {
    put_text(console.screen, text);
    line_end(console.screen);
    if (on_teletype(console)) teletype_text_line(console.teletype, text);
    flush_soon(console);
}

void set_cursor_row(Console& console, int row) {
    Screen& screen = console.screen;
    screen.row = std::clamp(row, 1, screen.height - 1) - 1;
    if (on_teletype(console)) teletype_rewrite_line(console.teletype);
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
    if (!console.input.decoder.utf8) {
        return std::string(answer);
    }
    return platform::utf8_of_high_characters(answer);
}

void flush(Console& console) {
    // A teletype gets each change as it is made. Its bells ring as a drawn
    // screen's do, one a frame interval at most: the bells counted since
    // are that one bell, so a paste of refused keys beeps once.
    if (on_teletype(console)) {
        const platform::Clock::time_point now = platform::Clock::now();
        const bool ring = console.screen.beeps > 0 && now - console.last_bell >= frame_interval;
        if (ring) {
            console.screen.beeps = 0;
            console.last_bell = now;
        }
        send(console.teletype, ring ? 1 : 0);
        return;
    }
    // Without a display the bells stay counted: nothing has rung them.
    if (console.display.fd < 0) {
        return;
    }
    platform::draw(console.display, view_of(console.screen), console.screen.beeps);
    console.screen.beeps = 0;
    console.display.last_draw = platform::Clock::now();
}

void flush_soon(Console& console) {
    // A continue after a stop during the pass: draw everything, now.
    const bool redraw = platform::take_redraw_request();
    if (redraw) {
        platform::invalidate(console.display);
        if (on_teletype(console)) teletype_reprint(console.teletype);
    }
    // A teletype is sent each change at once: a change is at most a line,
    // and a figure that stays the same sends nothing.
    if (on_teletype(console)) {
        flush(console);
        return;
    }
    if (console.display.fd >= 0 && (redraw || platform::Clock::now() - console.display.last_draw >= frame_interval)) {
        flush(console);
    }
}

std::string settle_before_report(Console& console) {
    if (on_teletype(console)) {
        teletype_settle(console.teletype, console.teletype.fd != console.report_fd);
    }
    flush(console);
    return console.plain ? plain_rows(console.screen, console.display.utf8) : std::string();
}

std::string settle_at_normal_end(Console& console) {
    if (on_teletype(console)) {
        teletype_settle(console.teletype, true);
    }
    flush(console);
    if (!console.plain) {
        return {};
    }
    std::string rows = plain_rows(console.screen, console.display.utf8);
    if (!rows.empty() && rows.back() != '\n') {
        rows += '\n';
    }
    return rows;
}

}  // namespace console
