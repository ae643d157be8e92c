// The run-time error report as a regular expression, for tests that see a
// report whose address they cannot know: the segment half changes between
// runs and the offset half with the failing line.
#pragma once

#include <string>
#include <string_view>

namespace test_support {

// Segment and offset, four upper-case hexadecimal digits each.
inline constexpr std::string_view report_address = "[0-9A-F]{4}:[0-9A-F]{4}";

// One report line without its CR LF: "<text> in module <module> at address
// XXXX:XXXX". `module_field` is the whole 8-character field, so a short
// name's trailing blanks stand before " at". Both go in as pattern text.
inline std::string report_pattern(std::string_view text, std::string_view module_field) {
    return std::string(text) + " in module " + std::string(module_field) + " at address " + std::string(report_address);
}

}  // namespace test_support
