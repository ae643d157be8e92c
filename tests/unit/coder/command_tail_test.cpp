// The command tail, the names formed from it and the default extension.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "coder/command_tail.hpp"

namespace {

// Both readings of a line skip leading blanks but not tabs, and stop at the first NUL; they differ
// only in the case of the letters a to z.
TEST(CommandTail, RulesForTheTail) {
    struct Case {
        const char* name;
        std::string line;
        std::string tail;
        std::string typed;
    };
    // The NUL row passes its length, 8 + 1 + 4 = 13, because a string built from the bare literal
    // would end at the NUL and never test the cut.
    const std::vector<Case> cases = {
        {"lower case becomes upper case", "data.txt", "DATA.TXT", "data.txt"},
        {"three leading blanks skipped", "   data.txt", "DATA.TXT", "data.txt"},
        {"a tab is not skipped", "\tdata.txt", "\tDATA.TXT", "\tdata.txt"},
        {"tabs inside kept", "a\tb.txt", "A\tB.TXT", "a\tb.txt"},
        {"blanks inside and at the end kept", "my file.txt  ", "MY FILE.TXT  ", "my file.txt  "},
        {"a CR is kept, for the name's refusal to see", "data.txt\rrest", "DATA.TXT\rREST", "data.txt\rrest"},
        {"ends at NUL", std::string("data.txt\0rest", 13), "DATA.TXT", "data.txt"},
        {"empty", "", "", ""},
        {"only blanks", "    ", "", ""},
        {"high bytes and punctuation unchanged", "\xE4z-{}.t", "\xE4Z-{}.T", "\xE4z-{}.t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(coder::read_command_tail(c.line), c.tail);
        EXPECT_EQ(coder::typed_command_tail(c.line), c.typed);
    }
}

// The first argument, the program's own name, is left out of the line, so a run with nothing after
// it gives an empty line.
TEST(CommandTail, ArgumentsJoinedWithSingleBlanks) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"no arguments", {"korvalt"}, ""},
        {"one argument", {"korvalt", "data.txt"}, "data.txt"},
        {"several arguments", {"korvalt", "my", "file.txt"}, "my file.txt"},
        {"an argument with blanks stays whole", {"korvalt", " a  b"}, " a  b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, since the cases are const and argv needs writable characters. The pointers lead
        // into these strings, so the vector must not change or go away before the call.
        std::vector<std::string> words = c.arguments;
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        // The closing null matches what main receives; it is not counted in the size passed below.
        argv.push_back(nullptr);
        EXPECT_EQ(coder::command_line_of(static_cast<int>(words.size()), argv.data()), c.line);
    }
}

// The cut goes by length and never looks for a dot: README loses "ADME" and becomes RE.OUT. Four
// characters are the least that give a name.
TEST(OutputName, LastFourCharactersReplaced) {
    struct Case {
        const char* name;
        std::string tail;
        std::string extension;
        // Holds nullopt where no name can be formed, which keeps that outcome apart from any
        // string.
        std::optional<std::string> output;
    };
    const std::vector<Case> cases = {
        {"extension replaced", "DATA.TXT", "ENC", "DATA.ENC"},
        {"last four dropped whatever they are", "README", "OUT", "RE.OUT"},
        {"default extension gives the tail again", "DATA.TXT", "TXT", "DATA.TXT"},
        {"four characters leave only the dot", "DATA", "ENC", ".ENC"},
        {"three characters cannot form a name", "ABC", "ENC", std::nullopt},
        {"empty tail", "", "ENC", std::nullopt},
        {"empty extension", "DATA.TXT", "", "DATA."},
        {"case as given", "notes.txt", "enc", "notes.enc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(coder::output_name(c.tail, c.extension), c.output);
    }
}

// A shorter tail is returned whole. No dot is looked for, so README gives DME, and output_name
// would then make RE.DME of it, not the tail again as with DATA.TXT.
TEST(DefaultExtension, LastThreeCharactersOfTheTail) {
    struct Case {
        const char* name;
        std::string tail;
        std::string extension;
    };
    const std::vector<Case> cases = {
        {"usual name", "DATA.TXT", "TXT"},  {"two characters", "AB", "AB"},
        {"three characters", "ABC", "ABC"}, {"empty", "", ""},
        {"no dot", "README", "DME"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(coder::default_extension(c.tail), c.extension);
    }
}

}  // namespace
