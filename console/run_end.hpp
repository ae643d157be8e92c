// How a run ends, as a value: the normal end, a run-time error with its
// number and the place that met it, the break key. The raisers throw it
// and write nothing; run_on_console catches it where the run started, so
// that open files close as the stack unwinds and nothing after the step
// that ended the run goes on, and only there is the end shown.
#pragma once

#include <cstdint>
#include <source_location>

#include "platform/errors.hpp"

namespace console {

using platform::ErrorNumber;

enum class EndKind : std::uint8_t { normal, error, break_key };

struct RunEnd {
    EndKind kind = EndKind::normal;
    ErrorNumber number = ErrorNumber::none;  // a run-time error's number
    std::source_location where{};            // a run-time error's place: the report's failure address
};

// The ends. None returns. The failure address is the caller's place.
[[noreturn]] inline void raise_run_time_error(ErrorNumber number,
                                              std::source_location where = std::source_location::current()) {
    throw RunEnd{EndKind::error, number, where};
}
[[noreturn]] inline void break_run() { throw RunEnd{EndKind::break_key}; }
[[noreturn]] inline void end_run() { throw RunEnd{}; }

// Ends the run with `number` unless it is ErrorNumber::none.
inline void raise_if_error(ErrorNumber number, std::source_location where = std::source_location::current()) {
    if (number != ErrorNumber::none) raise_run_time_error(number, where);
}

// Exit statuses: 0 after a normal end, the error number after a run-time
// error, 130 after the break key, 7 after a fatal condition; 1 after a
// normal end whose rows standard output did not take (or whose close
// failed), as for --help.
inline constexpr int break_exit_status = 130;
inline constexpr int fatal_exit_status = 7;
inline constexpr int output_lost_exit_status = 1;

constexpr int exit_status_of(const RunEnd& end) {
    if (end.kind == EndKind::break_key) return break_exit_status;
    return end.kind == EndKind::error ? platform::error_value(end.number) : 0;
}

}  // namespace console
