#include "program_runs.hpp"

#include <gtest/gtest.h>

namespace e2e {

const Program& korvalt() {
    static const Program program{"korvalt", KORVALT_PATH, "File Encoder (Hexidecimal Version)",
                                 "Enter Hexidecimal Keyword: ", "KORVALT ", true};
    return program;
}

const Program& korvund() {
    static const Program program{"korvund", KORVUND_PATH, "File Decoder (Hexidecimal Version)",
                                 "Enter Hexidecimal Code: ", "KORVUND ", false};
    return program;
}

const Program& other(const Program& program) { return program.adds ? korvund() : korvalt(); }

std::string transformed(std::string_view bytes, std::string_view key, bool add) {
    std::string out(bytes);
    if (key.empty()) return out;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int b = static_cast<unsigned char>(bytes[i]);
        const int k = static_cast<unsigned char>(key[i % key.size()]);
        out[i] = static_cast<char>(add ? (b + k) % 256 : (b - k + 256) % 256);
    }
    return out;
}

std::string key_code(std::string_view key) {
    static const char digits[] = "0123456789ABCDEF";
    std::string code;
    for (char c : key) {
        const auto b = static_cast<unsigned char>(c);
        code += digits[b >> 4];
        code += digits[b & 15];
    }
    return code;
}

std::string sample_key(std::size_t length) {
    std::string key;
    for (std::size_t i = 0; i < length; ++i) key += static_cast<char>((i * 97 + 13) % 256);
    return key;
}

std::regex report_line(const Program& program, std::string_view text) {
    // The module field ends in a blank: two blanks before "at".
    return std::regex(std::string(text) + " in module " + program.module_field + " at address [0-9A-F]{4}:[0-9A-F]{4}");
}

std::string overlay(std::string row, std::string_view text) {
    if (row.size() < text.size()) row.resize(text.size(), ' ');
    row.replace(0, text.size(), text);
    return row;
}

std::string stars(std::size_t count) { return std::string(count, '*'); }

::testing::AssertionResult file_holds(const std::optional<std::string>& actual, std::string_view expected) {
    if (!actual) return ::testing::AssertionFailure() << "no such file";
    return same_bytes(*actual, expected);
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

void answer_dialogue(PtyTerminal& term, const Program& program, std::string_view extension,
                     std::string_view code) {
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
