// The command tail and the names formed from it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace coder {

// The command line as the programs see it: the arguments joined with
// single blanks.
std::string command_line_of(int argc, char** argv);

// The command tail: leading blanks skipped, up to the first NUL,
// a to z upper-cased.
std::string read_command_tail(std::string_view command_line);

// The same text with the case as typed: the spelling the file layer
// looks up first. Same length as the command tail.
std::string typed_command_tail(std::string_view command_line);

// The tail's first n - 4 characters, ".", the extension; nullopt when the
// tail is shorter than four characters.
std::optional<std::string> output_name(std::string_view tail, std::string_view extension);

// The default output extension: the tail's last three characters.
std::string default_extension(std::string_view tail);

}  // namespace coder
