// The two programs: their texts, the whole run, --help and --version.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "coder/transform.hpp"

namespace coder {

struct ProgramTexts {
    Direction direction;
    std::string_view title;
    std::string_view key_prompt;
    std::string_view module_field;  // exactly 8 characters
};

inline constexpr ProgramTexts encoder{Direction::add, "File Encoder (Hexidecimal Version)",
                                      "Enter Hexidecimal Keyword: ", "KORVALT "};
inline constexpr ProgramTexts decoder{Direction::subtract, "File Decoder (Hexidecimal Version)",
                                      "Enter Hexidecimal Code: ", "KORVUND "};

// The whole run of either program. Returns the exit status.
int run_program(const ProgramTexts& texts, int argc, char** argv);

// The run after --help and --version: the pass's buffer of `buffer_bytes`
// reserved first (when it cannot be, "Out of memory" and status 7, with
// the terminal untouched), then the dialogue and the pass on the terminal.
int run_with_buffer(const ProgramTexts& texts, const std::string& command_line, std::size_t buffer_bytes);

// When the whole command line is exactly --help or --version: the usage or
// the version for standard output. nullopt for every other command line.
std::optional<std::string> help_or_version(const ProgramTexts& texts, int argc, char** argv);

}  // namespace coder
