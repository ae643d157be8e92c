// korvalt and korvund as seen from outside, and the reference transform.
#include "support/programs.hpp"

#include <algorithm>

#include "support/report_pattern.hpp"

namespace test_support {

const Program& korvalt() {
    // Built on the first call and kept until the program exits, so the references handed out and
    // the pointers in both_programs stay valid, and initialisers of other static objects may call
    // this too.
    static const Program program{
        "korvalt", KORVALT_PATH, "File Encoder (Hexidecimal Version)", "Enter Hexidecimal Keyword: ", "KORVALT ", true};
    return program;
}

const Program& korvund() {
    static const Program program{
        "korvund", KORVUND_PATH, "File Decoder (Hexidecimal Version)", "Enter Hexidecimal Code: ", "KORVUND ", false};
    return program;
}

// Decides by the adds flag and not by address, so a copy of a Program works as well.
const Program& other(const Program& program) { return program.adds ? korvund() : korvalt(); }

const std::vector<const Program*>& both_programs() {
    static const std::vector<const Program*> programs{&korvalt(), &korvund()};
    return programs;
}

char transformed_byte(char byte, char key_byte, bool add) {
    // Through unsigned char, since a plain char may be signed: 0xF0 would then count as -16 and
    // not 240, and the sums below could go negative.
    const int b = static_cast<unsigned char>(byte);
    const int k = static_cast<unsigned char>(key_byte);
    // Adding 0x20 to 0xF0 gives 272, which wraps to 16; back again, 16 - 32 + 256 is 240. Without
    // the + 256 the remainder of a negative difference would be negative.
    return static_cast<char>(add ? (b + k) % 256 : (b - k + 256) % 256);
}

namespace {

// The key byte that meets byte `at` of the file: the key runs on over the
// whole file, again and again.
char key_byte_at(std::string_view key, std::size_t at) { return key[at % key.size()]; }

}  // namespace

std::string transformed(std::string_view bytes, std::string_view key, bool add) {
    std::string out(bytes);
    // key_byte_at takes a remainder by the key's size, so an empty key must not reach the loop.
    if (key.empty()) return out;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = transformed_byte(bytes[i], key_byte_at(key, i), add);
    return out;
}

std::size_t transformed_prefix(std::string_view actual, std::string_view input, std::string_view key, bool add) {
    std::size_t n = 0;
    // Bytes of actual beyond the end of input have nothing to be compared with and are never
    // counted.
    const std::size_t limit = std::min(actual.size(), input.size());
    while (n < limit && actual[n] == transformed_byte(input[n], key_byte_at(key, n), add)) ++n;
    return n;
}

std::string key_code(std::string_view key) {
    static const char digits[] = "0123456789ABCDEF";
    std::string code;
    for (char c : key) {
        const auto b = static_cast<unsigned char>(c);
        // High half first: 0x4B becomes "4" and then "B".
        code += digits[b >> 4];
        code += digits[b & 15];
    }
    return code;
}

std::string sample_key(std::size_t length) {
    std::string key;
    // The bytes run 13, 110, 207, 48 and so on. Each step adds 97 modulo 256, so neighbours
    // differ, and as 97 is odd no value returns before 256 bytes have passed.
    for (std::size_t i = 0; i < length; ++i) key += static_cast<char>((i * 97 + 13) % 256);
    return key;
}

std::regex report_line(const Program& program, std::string_view text) {
    return std::regex(report_pattern(text, program.module_field));
}

Launch program_launch(const Program& program, const std::string& directory, std::vector<std::string> args) {
    Launch launch;
    launch.program = program.path;
    launch.args = std::move(args);
    launch.working_directory = directory;
    return launch;
}

DetachedRun run_piped(const Program& program, const std::string& directory, std::vector<std::string> args,
                      std::string_view answers) {
    return run_detached(program_launch(program, directory, std::move(args)), answers);
}

}  // namespace test_support
