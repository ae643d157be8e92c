// The ends of a run: the normal end, a run-time error with its report, the
// break key, a fatal condition at start; and the run that catches them.
#include "console/runtime_error.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <utility>

#include "platform/clock.hpp"
#include "platform/io.hpp"
#include "platform/key_input.hpp"

namespace console {
namespace {

using namespace std::chrono_literals;

enum class EndKind : std::uint8_t { none, normal, error, break_key, fatal };

// The run in progress: the only global state, because an end is reached
// from deep inside the operation that failed and must find the console.
struct ActiveRun {
    Console* console = nullptr;
    std::string module_field;
    EndKind end = EndKind::none;
    int exit_status = 0;
    bool output_lost = false;  // standard output refused something of the run's end
};

ActiveRun active;

struct ErrorEntry {
    ErrorNumber number;
    std::string_view text;
};

constexpr std::array<ErrorEntry, 19> error_table{{
    {ErrorNumber::illegal_function_call, "Illegal function call"},
    {ErrorNumber::overflow, "Overflow"},
    {ErrorNumber::out_of_memory, "Out of memory"},
    {ErrorNumber::division_by_zero, "Division by zero"},
    {ErrorNumber::device_timeout, "Device timeout"},
    {ErrorNumber::device_fault, "Device fault"},
    {ErrorNumber::out_of_paper, "Out of paper"},
    {ErrorNumber::bad_file_name_or_number, "Bad file name or number"},
    {ErrorNumber::device_io_error, "Device I/O error"},
    {ErrorNumber::disk_full, "Disk full"},
    {ErrorNumber::bad_file_name, "Bad file name"},
    {ErrorNumber::too_many_files, "Too many files"},
    {ErrorNumber::device_unavailable, "Device unavailable"},
    {ErrorNumber::permission_denied, "Permission denied"},
    {ErrorNumber::disk_not_ready, "Disk not ready"},
    {ErrorNumber::disk_media_error, "Disk-media error"},
    {ErrorNumber::advanced_feature_unavailable, "Advanced feature unavailable"},
    {ErrorNumber::path_file_access_error, "Path/File access error"},
    {ErrorNumber::path_not_found, "Path not found"},
}};

constexpr std::string_view crlf = "\r\n";

std::string hex4(std::uint16_t value) {
    constexpr std::string_view digits = "0123456789ABCDEF";
    std::string out(4, '0');
    for (int i = 3; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = digits[value & 0xFu];
        value = static_cast<std::uint16_t>(value >> 4);
    }
    return out;
}

std::uint16_t place_hash(const std::source_location& where) {
    const std::string place = std::string(where.file_name()) + ":" + std::to_string(where.line());
    std::uint32_t hash = 2166136261u;
    for (const char c : place) {
        hash ^= static_cast<std::uint8_t>(c);
        hash *= 16777619u;
    }
    return static_cast<std::uint16_t>((hash >> 16) ^ (hash & 0xFFFFu));
}

// An end that is reached while another is already under way (a failure
// while files close during the unwinding) must not write a second report.
[[noreturn]] void throw_recorded_end() { throw RunEnded{active.exit_status}; }

// Outside a run (a fatal condition at start) there is nothing to guard.
bool end_under_way() { return active.console != nullptr && active.end != EndKind::none; }

void record_end(EndKind end, int exit_status) {
    active.end = end;
    active.exit_status = exit_status;
}

int report_fd() { return active.console != nullptr ? active.console->report_fd : 1; }

bool report_on_terminal() { return active.console != nullptr ? active.console->report_on_terminal : platform::is_terminal(1); }

// Text for standard output with its line ends (CR LF or LF) in the form
// that standard output takes: CR LF on a terminal, LF alone elsewhere.
std::string with_line_ends(std::string_view text, bool on_terminal) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        if (text[i] == '\n' && on_terminal) {
            out += '\r';
        }
        out += text[i];
    }
    return out;
}

// Every write of a run's end to standard output: a write it refuses is
// noted, so that a normal end that could not be shown is no success.
void write_out(std::string_view text) {
    if (!platform::write_all(report_fd(), with_line_ends(text, report_on_terminal()))) {
        active.output_lost = true;
    }
}

// Brings the terminal to the model, and in plain mode writes the rows, so
// that what follows on standard output stands where the cursor is. A
// teletype pays the line end it still owes; one that the report does not
// reach ends its line.
void show_screen_before_report() {
    if (active.console == nullptr) {
        return;
    }
    write_out(settle_before_report(*active.console));
}

void finish_normal_end(Console& console) { write_out(settle_at_normal_end(console)); }

void key_wait(Console& console) {
    write_out(std::string(crlf) + "Hit any key to return to system");
    // Keys typed before the wait and during the pause must not end it.
    platform::pause_for(500ms);
    platform::discard_keys(console.input);
    platform::wait_for_any_key(console.input);
    write_out(crlf);
}

}  // namespace

std::string_view error_text(ErrorNumber number) {
    for (const ErrorEntry& entry : error_table) {
        if (entry.number == number) {
            return entry.text;
        }
    }
    return "Unprintable error";
}

FailureAddress failure_address(const std::source_location& where) {
    // Where the program's code was loaded; with address space randomisation
    // it changes between runs, as a load segment would. The 16 bits above
    // the address's lower half: bits 32 to 47 of a 64-bit address, 16 to 31
    // of a 32-bit one.
    const auto code = reinterpret_cast<std::uintptr_t>(&failure_address);
    constexpr int lower_half = std::numeric_limits<std::uintptr_t>::digits / 2;
    return FailureAddress{static_cast<std::uint16_t>((code >> lower_half) & 0xFFFFu), place_hash(where)};
}

std::string report_text(ErrorNumber number, std::string_view module_field, FailureAddress address) {
    std::string out(crlf);
    out += error_text(number);
    out += " in ";
    out += "module ";
    out += module_field;
    out += " at address ";
    out += hex4(address.segment);
    out += ':';
    out += hex4(address.offset);
    out += crlf;
    return out;
}

int report_error(ErrorNumber number, std::source_location where) {
    if (end_under_way()) {
        return active.exit_status;
    }
    record_end(EndKind::error, platform::error_value(number));
    show_screen_before_report();
    write_out(report_text(number, active.module_field, failure_address(where)));
    return active.exit_status;
}

void raise_run_time_error(ErrorNumber number, std::source_location where) { throw RunEnded{report_error(number, where)}; }

void raise_if_error(ErrorNumber number, std::source_location where) {
    if (number != ErrorNumber::none) {
        raise_run_time_error(number, where);
    }
}

void break_run() {
    if (end_under_way()) {
        throw_recorded_end();
    }
    record_end(EndKind::break_key, break_exit_status);
    show_screen_before_report();
    if (active.console != nullptr) {
        platform::discard_keys(active.console->input);
    }
    // On a terminal the key wait, or what comes after the run, ends its
    // line; in a pipe or a file it is the last line, and ends as all do.
    write_out(report_on_terminal() ? "*Break*" : "*Break*\n");
    throw RunEnded{break_exit_status};
}

void end_run() {
    if (end_under_way()) {
        throw_recorded_end();
    }
    record_end(EndKind::normal, 0);
    throw RunEnded{0};
}

int report_fatal(std::string_view text) {
    if (end_under_way()) {
        return active.exit_status;
    }
    record_end(EndKind::fatal, fatal_exit_status);
    platform::write_all(1, with_line_ends(std::string(crlf) + std::string(text) + std::string(crlf), platform::is_terminal(1)));
    return active.exit_status;
}

int run_on_console(Console& console, std::string_view module_field, std::span<std::uint8_t> buffer, const Flow& flow) {
    const ActiveRun outer = active;
    active = ActiveRun{&console, std::string(module_field), EndKind::none, 0, false};
    int status = 0;
    try {
        flow(console, buffer);
        end_run();
    } catch (const RunEnded& ended) {
        status = ended.exit_status;
    } catch (const std::bad_alloc&) {
        status = report_error(ErrorNumber::out_of_memory);
    } catch (...) {
        status = report_error(ErrorNumber::unexpected);
    }
    const EndKind end = active.end;
    if (end == EndKind::normal) {
        finish_normal_end(console);
    } else if ((end == EndKind::error || end == EndKind::break_key) && !console.stdin_redirected && !console.stdout_redirected) {
        key_wait(console);
    }
    if (status == 0 && active.output_lost) {
        status = output_lost_exit_status;
    }
    active = outer;
    return status;
}

}  // namespace console
