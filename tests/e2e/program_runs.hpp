// What the end-to-end tests of korvalt and korvund share beyond the
// programs themselves (support/programs.hpp): the texts of the dialogue,
// the rows a run leaves, and the dialogue answered on a terminal.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "pty_terminal.hpp"
#include "support/programs.hpp"
#include "support/same_bytes.hpp"
#include "support/timing_line.hpp"

namespace e2e {

inline const std::string extension_prompt = "Enter Output File Extension: .";
inline const std::string key_wait_text = "Hit any key to return to system";

// `text` written over `row` from column 1, as the progress and timing
// lines are written over what the dialogue left on their rows.
std::string overlay(std::string row, std::string_view text);

std::string stars(std::size_t count);

// The file was there and holds `expected`, by same_bytes.
::testing::AssertionResult file_holds(const std::optional<std::string>& actual, std::string_view expected);

// The timing line to expect on the terminal once its program has ended:
// the one on its screen when the figure is one the run can have shown
// (support/timing_line.hpp).
std::string expected_timing_line(const PtyTerminal& term);

// Answers both questions on the terminal, checking that each prompt is
// where it belongs and the cursor waits right after it.
void answer_dialogue(PtyTerminal& term, const Program& program, std::string_view extension, std::string_view key_code);

}  // namespace e2e
