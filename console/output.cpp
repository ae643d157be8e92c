// The three forms of the console's output, each with its own rules for
// following the model, showing a frame and settling at the end.
#include "console/output.hpp"

#include <chrono>

namespace console {
namespace {

using namespace std::chrono_literals;

// About thirty frames a second: fast output (the progress line) costs
// one write per frame, not one per character.
constexpr auto frame_interval = 33ms;

// A drawn screen: frames of the model.

void follow(DrawnOutput& drawn, Change change, std::string_view) {
    // Everything is drawn again by the next frame.
    if (change == Change::written_over) platform::invalidate(drawn.display);
}

void show_frame(DrawnOutput& drawn, Screen& screen) {
    // Without a display the bells stay counted: nothing has rung them.
    if (drawn.display.fd < 0) return;
    platform::draw(drawn.display, view_of(screen), screen.beeps);
    screen.beeps = 0;
}

void show_frame_soon(DrawnOutput& drawn, Screen& screen) {
    if (platform::Clock::now() - drawn.display.last_draw >= frame_interval) show_frame(drawn, screen);
}

std::string settle(DrawnOutput& drawn, Screen& screen, int, Settling) {
    show_frame(drawn, screen);
    return {};
}

// A teletype: each change as it goes.

void follow(TeletypeOutput& out, Change change, std::string_view text) {
    Teletype& teletype = out.teletype;
    switch (change) {
        case Change::text:
            return teletype_text(teletype, text);
        case Change::line_end:
            return teletype_line_end(teletype);
        case Change::text_line:
            return teletype_text_line(teletype, text);
        case Change::row_set:
            return teletype_rewrite_line(teletype);
        case Change::cleared:
            return teletype_fresh_line(teletype);
        case Change::typing_starts:
            return teletype_start_typing(teletype);
        case Change::typed:
            return teletype_show_typed(teletype, text);
        case Change::written_over:
            return teletype_reprint(teletype);
    }
}

// A teletype gets each change as it is made. Its bells ring as a drawn
// screen's do, one a frame interval at most: the bells counted since are
// that one bell, so a paste of refused keys beeps once.
void show_frame(TeletypeOutput& out, Screen& screen) {
    const platform::Clock::time_point now = platform::Clock::now();
    const bool ring = screen.beeps > 0 && now - out.last_bell >= frame_interval;
    if (ring) {
        screen.beeps = 0;
        out.last_bell = now;
    }
    send(out.teletype, ring ? 1 : 0);
}

// A change is at most a line, and a figure that stays the same sends
// nothing: each one goes out at once.
void show_frame_soon(TeletypeOutput& out, Screen& screen) { show_frame(out, screen); }

std::string settle(TeletypeOutput& out, Screen& screen, int report_fd, Settling settling) {
    teletype_settle(out.teletype, settling == Settling::at_normal_end || out.teletype.fd != report_fd);
    show_frame(out, screen);
    return {};
}

// Plain output: nothing live, and the bells stay counted.

void follow(PlainOutput&, Change, std::string_view) {}
void show_frame(PlainOutput&, Screen&) {}
void show_frame_soon(PlainOutput&, Screen&) {}

std::string settle(PlainOutput& plain, Screen& screen, int, Settling settling) {
    std::string rows = plain_rows(screen, plain.utf8);
    if (settling == Settling::at_normal_end && !rows.empty() && rows.back() != '\n') {
        rows += '\n';
    }
    return rows;
}

}  // namespace

Output make_output(const platform::TerminalSetup& setup, int width, int height) {
    if (setup.display_fd < 0) {
        return PlainOutput{setup.utf8};
    }
    if (setup.teletype) {
        return TeletypeOutput{make_teletype(setup.display_fd, width, setup.utf8)};
    }
    return DrawnOutput{platform::make_display(setup.display_fd, width, height, setup.utf8)};
}

int drawn_fd(const Output& output) {
    const DrawnOutput* drawn = std::get_if<DrawnOutput>(&output);
    return drawn != nullptr ? drawn->display.fd : -1;
}

void follow(Output& output, Change change, std::string_view text) {
    std::visit([&](auto& out) { follow(out, change, text); }, output);
}

void show_frame(Output& output, Screen& screen) {
    std::visit([&](auto& out) { show_frame(out, screen); }, output);
}

void show_frame_soon(Output& output, Screen& screen) {
    std::visit([&](auto& out) { show_frame_soon(out, screen); }, output);
}

std::string settle(Output& output, Screen& screen, int report_fd, Settling settling) {
    return std::visit([&](auto& out) { return settle(out, screen, report_fd, settling); }, output);
}

}  // namespace console
