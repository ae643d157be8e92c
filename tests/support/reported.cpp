// Checks of the report a run printed on standard output.
#include "support/reported.hpp"

#include <cstddef>
#include <regex>
#include <string>

#include "support/report_pattern.hpp"

namespace test_support {

::testing::AssertionResult reported_once(const DetachedRun& run, const Program& program, std::string_view text) {
    const std::string& out = run.out;
    std::size_t count = 0;
    // Counts the phrase that report_pattern puts in every report, not the expected text, so an
    // extra report with another message is counted too.
    for (auto at = out.find(" in module "); at != std::string::npos; at = out.find(" in module ", at + 1)) ++count;
    if (count != 1) {
        return ::testing::AssertionFailure() << count << " reports in: " << out << "\nstderr: " << run.err;
    }
    // The leading newline makes text start its line: a longer message that merely ends in text
    // does not match, nor does a report with no line before it.
    const std::regex last_line("\n" + report_pattern(text, program.module_field) + "\n$");
    if (!std::regex_search(out, last_line)) {
        return ::testing::AssertionFailure()
               << "no \"" << text << "\" report at the end of: " << out << "\nstderr: " << run.err;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult no_report(const DetachedRun& run) {
    // The same phrase reported_once counts, so a report with any message is found.
    if (run.out.find(" in module ") == std::string::npos) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "a report in: " << run.out;
}

}  // namespace test_support
