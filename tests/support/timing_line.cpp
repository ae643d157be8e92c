// The timing line of a real run, checked against the test's own clock.
#include "support/timing_line.hpp"

#include <regex>
#include <string>

namespace test_support {

std::string timing_line(long seconds) { return "It took " + std::to_string(seconds) + " seconds."; }

long RunClock::whole_seconds() const {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started_).count());
}

std::string expected_timing_line(std::string_view shown, long most_seconds) {
    const std::string text(shown);
    std::smatch figure;
    // At most ten digits: a longer figure is out of range anyway.
    if (std::regex_search(text, figure, std::regex("It took ([0-9]{1,10}) seconds\\."))) {
        const long seconds = std::stol(figure[1]);
        if (seconds <= most_seconds) return timing_line(seconds);
    }
    return "It took 0 to " + std::to_string(most_seconds) + " seconds.";
}

}  // namespace test_support
