// The rows of a run and the dialogue answered on a terminal.
#include "program_runs.hpp"

#include <gtest/gtest.h>

namespace e2e {

std::string overlay(std::string row, std::string_view text) {
    if (row.size() < text.size()) row.resize(text.size(), ' ');
    row.replace(0, text.size(), text);
    return row;
}

std::string stars(std::size_t count) { return std::string(count, '*'); }

std::string expected_timing_line(const PtyTerminal& term) {
    // The rows one after the other, each padded to the width, so that a
    // line the terminal wrapped onto the next row reads as one.
    std::string screen;
    for (int n = 1; n <= term.height(); ++n) {
        std::string row = term.row(n);
        if (row.size() < static_cast<std::size_t>(term.width()))
            row.resize(static_cast<std::size_t>(term.width()), ' ');
        screen += row;
    }
    return test_support::expected_timing_line(screen, term.seconds_so_far());
}

::testing::AssertionResult file_holds(const std::optional<std::string>& actual, std::string_view expected) {
    if (!actual) return ::testing::AssertionFailure() << "no such file";
    return same_bytes(*actual, expected);
}

void answer_dialogue(PtyTerminal& term, const Program& program, std::string_view extension, std::string_view code) {
    ASSERT_TRUE(term.wait_for_row(2, extension_prompt)) << term.screen_dump();
    ASSERT_EQ(term.row(1), program.title);
    // The typed extension starts in column 31.
    ASSERT_EQ(term.cursor(), (Cursor{2, 31})) << term.screen_dump();
    term.type(std::string(extension) + "\r");
    const std::string prompt = program.key_prompt.substr(0, program.key_prompt.size() - 1);
    ASSERT_TRUE(term.wait_for_row(3, prompt)) << term.screen_dump();
    // Column 25 in korvund and 28 in korvalt.
    ASSERT_EQ(term.cursor(), (Cursor{3, static_cast<int>(program.key_prompt.size()) + 1})) << term.screen_dump();
    term.type(std::string(code) + "\r");
}

}  // namespace e2e
