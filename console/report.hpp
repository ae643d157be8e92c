// What a run-time error report says: the message table, the failure
// address and the report's exact bytes. No output of its own.
#pragma once

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

#include "platform/errors.hpp"

namespace console {

// The message table. Numbers without an entry give "Unprintable error".
std::string_view error_text(platform::ErrorNumber number);

struct FailureAddress {
    std::uint16_t segment = 0;  // where the program was loaded; may vary between runs
    std::uint16_t offset = 0;   // fixed by the failing place in a build
};

FailureAddress failure_address(const std::source_location& where);

// The exact bytes of the run-time error report: CR LF, text, " in ",
// "module ", the 8-character module field, " at address ", XXXX:XXXX, CR LF.
std::string report_text(platform::ErrorNumber number, std::string_view module_field, FailureAddress address);

}  // namespace console
