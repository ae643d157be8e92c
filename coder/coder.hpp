// The file coder: the program flow with the key entry, the pass over the
// input file, and the byte transform that both programs share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"

namespace coder {

// ---------------------------------------------------------------- the two programs

enum class Direction : std::uint8_t { add, subtract };

struct ProgramTexts {
    Direction direction;
    std::string_view title;
    std::string_view key_prompt;
    std::string_view module_field;  // exactly 8 characters
};

inline constexpr ProgramTexts encoder{Direction::add, "File Encoder (Hexidecimal Version)", "Enter Hexidecimal Keyword: ", "KORVALT "};
inline constexpr ProgramTexts decoder{Direction::subtract, "File Decoder (Hexidecimal Version)", "Enter Hexidecimal Code: ", "KORVUND "};

// The whole run of either program. Returns the exit status.
int run_program(const ProgramTexts& texts, int argc, char** argv);

// When the whole command line is exactly --help or --version: the usage or
// the version for standard output. nullopt for every other command line.
std::optional<std::string> help_or_version(const ProgramTexts& texts, int argc, char** argv);

// ---------------------------------------------------------------- key entry

bool is_hex_digit(std::string_view one);
int hex_digit_value(std::string_view one);

// The key string of a key code, or nullopt when the code is rejected
// (odd length, or a pair with a character that is not a hexadecimal digit).
std::optional<std::vector<std::uint8_t>> key_string(std::string_view key_code);

// ---------------------------------------------------------------- names and texts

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

// A blank for zero or more, a minus sign otherwise, then the digits.
std::string number_text(std::int64_t number);

// The progress figure after `position` of `length` bytes (length > 0):
// the quotient and its product with 100 each rounded to a 64-bit
// significand, nearest even, then rounded down.
int percentage(std::int64_t position, std::int64_t length);

// A span of the steady clock in whole seconds, rounded down.
std::int64_t elapsed_seconds(platform::Clock::duration elapsed);

// ---------------------------------------------------------------- the transform

// The key laid out again and again in a buffer whose length is a multiple
// of the key's, so a block is transformed by one loop over two arrays.
struct KeyStream {
    std::vector<std::uint8_t> expanded;
    std::size_t key_length = 0;
    std::size_t position = 0;  // 0-based index of the next key byte
};

KeyStream make_key_stream(std::span<const std::uint8_t> key);

// Transforms `bytes` in place, carrying the key position on. The key must
// not be empty (unless `bytes` is): the file pass meets an empty key as
// error 5 before it transforms anything.
void transform_block(Direction direction, std::span<std::uint8_t> bytes, KeyStream& stream);

// ---------------------------------------------------------------- the file pass

// The most blocks the pass holds at once: read ahead, and being written.
inline constexpr std::size_t ring_blocks = 4;

struct PassSetup {
    platform::FileSystem& files;
    std::string command_line;        // read afresh for each name
    std::span<std::uint8_t> buffer;  // reserved at start; a multiple of 256 bytes, one at least
    // The bytes of one block, a multiple of 256 that divides the buffer
    // into up to ring_blocks blocks.
    std::size_t block_bytes;
};

// Opens both files, transforms the input into the output block by block
// with the progress figure on row 4, closes them and writes the timing line.
// To a separate output, with a buffer of two blocks or more, a second
// thread reads and transforms ahead while this one writes in order, draws
// and meets every failure; in place, one block is read and then written.
void run_file_pass(console::Console& console, const PassSetup& setup, Direction direction, std::span<const std::uint8_t> key, std::string_view extension);

// The dialogue and the pass, up to the normal end.
[[noreturn]] void main_flow(console::Console& console, const ProgramTexts& texts, const PassSetup& setup);

}  // namespace coder
