// The ends of a run: normal, run-time error with its report, the break key,
// and a fatal condition at start. Every end throws RunEnded, caught where
// the run started (run_on_console), so that open files close as the stack
// unwinds and nothing after the failing step runs.
#pragma once

#include <cstdint>
#include <functional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>

#include "console/console.hpp"
#include "platform/errors.hpp"

namespace console {

using platform::ErrorNumber;

// Thrown by the ends after their report is written.
struct RunEnded {
    int exit_status = 0;
};

// The message table. Numbers without an entry give "Unprintable error".
std::string_view error_text(ErrorNumber number);

struct FailureAddress {
    std::uint16_t segment = 0;  // where the program was loaded; may vary between runs
    std::uint16_t offset = 0;   // fixed by the failing place in a build
};

FailureAddress failure_address(const std::source_location& where);

// The exact bytes of the run-time error report: CR LF, text, " in ",
// "module ", the 8-character module field, " at address ", XXXX:XXXX, CR LF.
std::string report_text(ErrorNumber number, std::string_view module_field, FailureAddress address);

// Writes the report of a run-time error and records the end, without
// leaving: for the places that catch what went wrong themselves. Returns
// the exit status.
int report_error(ErrorNumber number, std::source_location where = std::source_location::current());

// Writes the text of a fatal condition at start and records the end.
// Returns the exit status.
int report_fatal(std::string_view text);

// The ends. None returns. The failure address is the caller's place.
[[noreturn]] void raise_run_time_error(ErrorNumber number, std::source_location where = std::source_location::current());
[[noreturn]] void break_run();
[[noreturn]] void end_run();

// Ends the run with `number` unless it is ErrorNumber::none.
void raise_if_error(ErrorNumber number, std::source_location where = std::source_location::current());

// Exit statuses: 0 after a normal end, the error number after a run-time
// error, 130 after the break key, 7 after a fatal condition; 1 after a
// normal end whose rows standard output did not take (or whose close
// failed), as for --help.
inline constexpr int break_exit_status = 130;
inline constexpr int fatal_exit_status = 7;
inline constexpr int output_lost_exit_status = 1;

using Flow = std::function<void(Console&, std::span<std::uint8_t> buffer)>;

// The flow and its end on a console made by the caller: every end is
// caught here, then the normal end's rows or the key wait follow. No
// start-up steps or terminal changes (tests call it directly). Returns the
// exit status.
int run_on_console(Console& console, std::string_view module_field, std::span<std::uint8_t> buffer, const Flow& flow);

}  // namespace console
