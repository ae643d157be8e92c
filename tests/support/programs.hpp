// korvalt and korvund as the suites that run them from outside see them:
// their paths and texts, an independent reference of their transform, the
// key code that types a key, and a launch of either in a directory.
#pragma once

#include <cstddef>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "support/process.hpp"

namespace test_support {

struct Program {
    std::string name;
    std::string path;
    std::string title;
    std::string key_prompt;
    std::string module_field;  // 8 characters, trailing blank included
    bool adds;                 // korvalt adds the key, korvund subtracts it
};

const Program& korvalt();
const Program& korvund();
const Program& other(const Program& program);
const std::vector<const Program*>& both_programs();

// One byte with a key byte added or subtracted, modulo 256.
char transformed_byte(char byte, char key_byte, bool add);

// The bytes the program should write: each byte with the key byte at the
// same place in the repeated key added or subtracted. An empty key leaves
// the bytes as they are.
std::string transformed(std::string_view bytes, std::string_view key, bool add);

// How many bytes from the start of `actual` are the transform of those of
// `input` (a pass cut short leaves such a prefix); the key not empty.
std::size_t transformed_prefix(std::string_view actual, std::string_view input, std::string_view key, bool add);

// The key code that types `key`: two upper-case hexadecimal digits a byte.
std::string key_code(std::string_view key);

// A key of `length` bytes with no two neighbours alike.
std::string sample_key(std::size_t length);

// The report line: "<text> in module <NAME>  at address XXXX:XXXX".
std::regex report_line(const Program& program, std::string_view text);

// The program started in `directory` on `args`.
Launch program_launch(const Program& program, const std::string& directory, std::vector<std::string> args);

// The program with piped answers and no terminal.
DetachedRun run_piped(const Program& program, const std::string& directory, std::vector<std::string> args,
                      std::string_view answers);

}  // namespace test_support
