// The run-time error numbers. Each is named after its message; the message
// table, the errno table and every raise use these names, never the numbers.
#pragma once

#include <cstdint>

namespace platform {

enum class ErrorNumber : std::uint8_t {
    none = 0,  // no error: the operation succeeded
    illegal_function_call = 5,
    overflow = 6,
    out_of_memory = 7,
    division_by_zero = 11,
    device_timeout = 24,
    device_fault = 25,
    out_of_paper = 27,
    bad_file_name_or_number = 52,
    device_io_error = 57,
    disk_full = 61,
    input_past_end_of_file = 62,
    bad_file_name = 64,
    too_many_files = 67,
    device_unavailable = 68,
    permission_denied = 70,
    disk_not_ready = 71,
    disk_media_error = 72,
    advanced_feature_unavailable = 73,
    path_file_access_error = 75,
    path_not_found = 76,
    // An in-place pass cut short, with its record (coder/pass_in_place.hpp):
    interrupted_pass_wrong_key = 80,  // another key than the pass's
    interrupted_pass_elsewhere = 81,  // a run to a new file from the file
    interrupted_pass_unsettled = 82,  // a window neither state explains, or a file shorter than its record
    unexpected = 255,                 // an exception that is no end of a run: a number without a text
};

// The number as the exit status and the report give it.
constexpr int error_value(ErrorNumber number) { return static_cast<int>(number); }

}  // namespace platform
