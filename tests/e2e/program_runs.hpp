// What the end-to-end tests of korvalt and korvund share: the two
// programs and their texts, a reference transform to check output bytes
// against, and short ways to run a program through a terminal or a pipe.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process.hpp"
#include "pty_terminal.hpp"
#include "same_bytes.hpp"

namespace e2e {

struct Program {
    std::string name;
    std::string path;
    std::string title;
    std::string key_prompt;
    std::string module_field;   // 8 characters, trailing blank included
    bool adds;                  // korvalt adds the key, korvund subtracts it
};

const Program& korvalt();
const Program& korvund();
const Program& other(const Program& program);

inline const std::string extension_prompt = "Enter Output File Extension: .";
inline const std::string key_wait_text = "Hit any key to return to system";

// The bytes the program should write: each byte with the key byte at the
// same place in the repeated key added or subtracted, modulo 256.
std::string transformed(std::string_view bytes, std::string_view key, bool add);

// The key code that types `key`: two upper-case hexadecimal digits a byte.
std::string key_code(std::string_view key);

// A key of `length` bytes with no two neighbours alike.
std::string sample_key(std::size_t length);

// The report line: "<text> in module <NAME>  at address XXXX:XXXX".
std::regex report_line(const Program& program, std::string_view text);

// `text` written over `row` from column 1, as the progress and timing
// lines are written over what the dialogue left on their rows.
std::string overlay(std::string row, std::string_view text);

std::string stars(std::size_t count);

// The file was there and holds `expected`, by same_bytes.
::testing::AssertionResult file_holds(const std::optional<std::string>& actual, std::string_view expected);

Launch program_launch(const Program& program, const std::string& directory, std::vector<std::string> args);

// The program with piped answers and no terminal.
DetachedRun run_piped(const Program& program, const std::string& directory, std::vector<std::string> args,
                      std::string_view answers);

// Answers both questions on the terminal, checking that each prompt is
// where it belongs and the cursor waits right after it.
void answer_dialogue(PtyTerminal& term, const Program& program, std::string_view extension,
                     std::string_view key_code);

}  // namespace e2e
