// A run on a console and the one place it ends.
#include "console/run.hpp"

#include <array>
#include <chrono>
#include <new>
#include <source_location>
#include <string>

#include "console/report.hpp"
#include "platform/clock.hpp"
#include "platform/io.hpp"
#include "platform/key_input.hpp"

namespace console {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view crlf = "\r\n";

// Standard output as the end of a run writes to it. A write it refuses is
// noted, so that a normal end that could not be shown is no success.
struct EndOutput {
    int fd = 1;
    bool on_terminal = true;
    bool lost = false;
};

// Writes `text` with its line ends (CR LF or LF) in the form that standard
// output takes: CR LF on a terminal, LF alone elsewhere. A piece at a time
// through a buffer of its own: nothing is allocated, so that an end met
// for lack of memory can still be shown.
void write_out(EndOutput& out, std::string_view text) {
    std::array<char, 512> piece{};
    std::size_t used = 0;
    const auto send = [&] {
        if (used > 0 && !platform::write_all(out.fd, std::string_view(piece.data(), used))) out.lost = true;
        used = 0;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (used + 2 > piece.size()) send();
        if (text[i] == '\n' && out.on_terminal) piece[used++] = '\r';
        piece[used++] = text[i];
    }
    send();
}

void key_wait(Console& console, EndOutput& out) {
    write_out(out, crlf);
    write_out(out, "Hit any key to return to system");
    // Keys typed before the wait and during the pause must not end it.
    platform::pause_for(500ms);
    platform::discard_keys(console.input);
    platform::wait_for_any_key(console.input);
    write_out(out, crlf);
}

// Shows `end` once the stack has unwound: by now the files the run had
// open are closed. Returns the exit status. Whatever is allocated is
// allocated before the first write, so that a lack of memory leaves
// nothing half shown.
int show_end(Console& console, std::string_view module_field, const RunEnd& end) {
    EndOutput out{console.report_fd, console.report_on_terminal};
    if (end.kind == EndKind::normal) {
        write_out(out, finish_at_normal_end(console));
        return out.lost ? output_lost_exit_status : 0;
    }
    const std::string rows = finish_before_report(console);
    if (end.kind == EndKind::error) {
        const std::string report = report_text(end.number, module_field, failure_address(end.where));
        write_out(out, rows);
        write_out(out, report);
    } else {
        platform::discard_keys(console.input);
        write_out(out, rows);
        // On a terminal the key wait, or what comes after the run, ends its
        // line; in a pipe or a file it is the last line, and ends as all do.
        write_out(out, out.on_terminal ? "*Break*" : "*Break*\n");
    }
    if (!console.stdin_redirected && !console.stdout_redirected) {
        key_wait(console, out);
    }
    return exit_status_of(end);
}

void write_fatal(EndOutput& out, std::string_view text) {
    write_out(out, crlf);
    write_out(out, text);
    write_out(out, crlf);
}

// `end` shown; when there is not the memory for that, the end is a lack
// of memory, shown as one met in the flow: the report of error 7, or
// where even that cannot be made, the text alone, as at start.
int show_end_or_lack_of_memory(Console& console, std::string_view module_field, const RunEnd& end) {
    try {
        return show_end(console, module_field, end);
    } catch (const std::bad_alloc&) {}
    try {
        return show_end(console, module_field,
                        RunEnd{EndKind::error, ErrorNumber::out_of_memory, std::source_location::current()});
    } catch (const std::bad_alloc&) {}
    EndOutput out{console.report_fd, console.report_on_terminal};
    write_fatal(out, "Out of memory");
    return fatal_exit_status;
}

}  // namespace

int run_on_console(Console& console, std::string_view module_field, const Flow& flow) {
    RunEnd end;
    try {
        flow(console);
    } catch (const RunEnd& raised) {
        end = raised;
    } catch (const std::bad_alloc&) {
        end = RunEnd{EndKind::error, ErrorNumber::out_of_memory, std::source_location::current()};
    } catch (...) {
        end = RunEnd{EndKind::error, ErrorNumber::unexpected, std::source_location::current()};
    }
    return show_end_or_lack_of_memory(console, module_field, end);
}

int report_fatal(std::string_view text) {
    EndOutput out{1, platform::is_terminal(1)};
    write_fatal(out, text);
    return fatal_exit_status;
}

}  // namespace console
