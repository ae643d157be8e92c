// --help and --version: only a command line that is exactly one of the two
// words is answered; every other command line goes on to name a file.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "coder/program.hpp"

namespace {

// Holds the argument strings so that argv points at writable storage,
// as main's does.
struct CommandLine {
    // The strings that pointers refers into. Once the constructor has run they must not be added
    // to, changed in length or moved elsewhere, or argv would point at storage that is gone; for
    // the same reason a copy of the struct would still point into the original.
    std::vector<std::string> words;
    std::vector<char*> pointers;

    explicit CommandLine(std::vector<std::string> all) : words(std::move(all)) {
        for (auto& word : words) pointers.push_back(word.data());
        // The language promises main that argv[argc] is null. This entry keeps that promise, and
        // argc leaves it out by counting words instead of pointers.
        pointers.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(words.size()); }
    char** argv() { return pointers.data(); }
};

// The argument strings live only until this returns, which is enough because the answer is a
// string of its own. An empty optional means that the command line was not answered.
std::optional<std::string> answer(const coder::ProgramTexts& texts, std::vector<std::string> words) {
    CommandLine line{std::move(words)};
    return coder::help_or_version(texts, line.argc(), line.argv());
}

TEST(HelpOrVersion, OtherCommandLinesAreLeftToTheProgram) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
    };
    // The first word stands for argv[0], so a case with one word has argc 1 and no argument.
    const std::vector<Case> cases = {
        {"no argument", {"korvalt"}},
        {"a file name", {"korvalt", "notes.txt"}},
        {"a file called --help reached by its path", {"korvalt", "./--help"}},
        {"--help followed by a file", {"korvalt", "--help", "notes.txt"}},
        {"a file followed by --help", {"korvalt", "notes.txt", "--help"}},
        {"--version followed by a file", {"korvalt", "--version", "x"}},
        {"upper case", {"korvalt", "--HELP"}},
        {"short form", {"korvalt", "-h"}},
        {"single dash", {"korvalt", "-help"}},
        {"trailing blank", {"korvalt", "--help "}},
        {"leading blank", {"korvalt", " --version"}},
        {"longer word", {"korvalt", "--versions"}},
        {"prefix only", {"korvalt", "--vers"}},
        {"empty argument", {"korvalt", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(answer(coder::encoder, c.words), std::nullopt);
        EXPECT_EQ(answer(coder::decoder, c.words), std::nullopt);
    }
}

TEST(HelpOrVersion, EachProgramNamesItselfOnly) {
    struct Case {
        const char* name;
        const coder::ProgramTexts* texts;
        const char* own_name;
        const char* other_name;
    };
    const std::vector<Case> cases = {
        {"encoder", &coder::encoder, "korvalt", "korvund"},
        {"decoder", &coder::decoder, "korvund", "korvalt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto help = answer(*c.texts, {c.own_name, "--help"});
        ASSERT_TRUE(help.has_value());
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test: 0 when the text begins with the usage line, npos otherwise.
        EXPECT_EQ(help->rfind(std::string{"Usage: "} + c.own_name + " FILE\n", 0), 0u) << *help;
        EXPECT_EQ(help->find(c.other_name), std::string::npos) << *help;
        EXPECT_NE(help->find("./--help"), std::string::npos) << *help;
        // Calling back() on an empty string is undefined, and the expectations above do not stop
        // the test when they fail.
        ASSERT_FALSE(help->empty());
        EXPECT_EQ(help->back(), '\n');

        const auto version = answer(*c.texts, {c.own_name, "--version"});
        ASSERT_TRUE(version.has_value());
        // regex_match has to cover the whole text, so "korvalt 1.2.3\n" fits, while a missing
        // newline, a second line or a version of two numbers does not.
        const std::regex shape{std::string{c.own_name} + " [0-9]+\\.[0-9]+\\.[0-9]+\n"};
        EXPECT_TRUE(std::regex_match(*version, shape)) << *version;
    }
}

TEST(HelpOrVersion, TheNameComesFromTheDirectionNotFromArgvZero) {
    // The program may be started under any name (a link, a full path).
    const auto version = answer(coder::decoder, {"/usr/bin/renamed", "--version"});
    ASSERT_TRUE(version.has_value());
    // The blank after the name keeps a longer name that merely starts the same way from passing.
    EXPECT_EQ(version->rfind("korvund ", 0), 0u) << *version;
}

TEST(HelpOrVersion, BothProgramsReportTheSameVersion) {
    const auto encoder_version = answer(coder::encoder, {"korvalt", "--version"});
    const auto decoder_version = answer(coder::decoder, {"korvund", "--version"});
    ASSERT_TRUE(encoder_version.has_value());
    ASSERT_TRUE(decoder_version.has_value());
    EXPECT_EQ(encoder_version->substr(std::string{"korvalt"}.size()),
              decoder_version->substr(std::string{"korvund"}.size()));
}

}  // namespace
