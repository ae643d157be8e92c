// A run on a console and the one place it ends.
#include "console/run.hpp"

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

// Text for standard output with its line ends (CR LF or LF) in the form
// that standard output takes: CR LF on a terminal, LF alone elsewhere.
std::string with_line_ends(std::string_view text, bool on_terminal) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (text[i] == '\n' && on_terminal) out += '\r';
        out += text[i];
    }
    return out;
}

// Standard output as the end of a run writes to it. A write it refuses is
// noted, so that a normal end that could not be shown is no success.
struct EndOutput {
    int fd = 1;
    bool on_terminal = true;
    bool lost = false;
};

void write_out(EndOutput& out, std::string_view text) {
    if (!text.empty() && !platform::write_all(out.fd, with_line_ends(text, out.on_terminal))) {
        out.lost = true;
    }
}

void key_wait(Console& console, EndOutput& out) {
    write_out(out, std::string(crlf) + "Hit any key to return to system");
    // Keys typed before the wait and during the pause must not end it.
    platform::pause_for(500ms);
    platform::discard_keys(console.input);
    platform::wait_for_any_key(console.input);
    write_out(out, crlf);
}

// Shows `end` once the stack has unwound: by now the files the run had
// open are closed. Returns the exit status.
int show_end(Console& console, std::string_view module_field, const RunEnd& end) {
    EndOutput out{console.report_fd, console.report_on_terminal};
    if (end.kind == EndKind::normal) {
        write_out(out, finish_at_normal_end(console));
        return out.lost ? output_lost_exit_status : 0;
    }
    write_out(out, finish_before_report(console));
    if (end.kind == EndKind::error) {
        write_out(out, report_text(end.number, module_field, failure_address(end.where)));
    } else {
        platform::discard_keys(console.input);
        // On a terminal the key wait, or what comes after the run, ends its
        // line; in a pipe or a file it is the last line, and ends as all do.
        write_out(out, out.on_terminal ? "*Break*" : "*Break*\n");
    }
    if (!console.stdin_redirected && !console.stdout_redirected) {
        key_wait(console, out);
    }
    return exit_status_of(end);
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
    return show_end(console, module_field, end);
}

int report_fatal(std::string_view text) {
    EndOutput out{1, platform::is_terminal(1)};
    write_out(out, std::string(crlf) + std::string(text) + std::string(crlf));
    return fatal_exit_status;
}

}  // namespace console
