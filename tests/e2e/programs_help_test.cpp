// The examples in each program's --help, run as written: the piped run,
// whose key is never shown, so a mistyped key must leave every file that
// was there as it was; and the output names an empty extension gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "program_runs.hpp"
#include "support/scratch.hpp"

namespace e2e {
namespace {

// The indented command lines of the help text that start the program.
std::vector<std::string> example_commands(const std::string& help, const std::string& program_name) {
    std::vector<std::string> commands;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("  ") && line.find("| " + program_name + " ") != std::string::npos) {
            commands.push_back(line.substr(2));
        }
    }
    return commands;
}

struct HelpCase {
    std::string name;
    const Program* program;
    bool encoded_first;  // notes.enc is there, made with a key other than the example's
};

TEST(ProgramHelp, TheExampleWithAMistypedKeyLeavesEveryFileAsItWas) {
    const std::vector<HelpCase> cases = {
        {"korvalt", &korvalt(), false},
        {"korvund", &korvund(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string original = sample_bytes(1000);
        write_file(dir / "notes.txt", original);
        if (c.encoded_first) {
            ASSERT_EQ(run_piped(korvalt(), dir.path(), {"notes.txt"}, "enc\n0A1C\n").status, exited_with(0));
        }
        const std::vector<std::string> before = list_names(dir.path());
        const std::optional<std::string> encoded = read_file(dir / "notes.enc");

        const DetachedRun help = run_piped(*c.program, dir.path(), {"--help"}, "");
        ASSERT_EQ(help.status, exited_with(0));
        const std::vector<std::string> commands = example_commands(help.out, c.program->name);
        ASSERT_EQ(commands.size(), 1u) << help.out;

        // Run by the shell, with the program under test first on PATH.
        Launch shell;
        shell.program = "/bin/sh";
        shell.args = {"-c", commands.front()};
        shell.working_directory = dir.path();
        const std::string bin = std::filesystem::path(c.program->path).parent_path().string();
        shell.env = {"PATH=" + bin + ":/usr/bin:/bin", "LANG=C.UTF-8"};
        const DetachedRun run = run_detached(shell, "");
        ASSERT_EQ(run.status, exited_with(0)) << commands.front() << "\n" << run.out << run.err;

        EXPECT_TRUE(file_holds(read_file(dir / "notes.txt"), original)) << commands.front();
        if (encoded) {
            EXPECT_TRUE(file_holds(read_file(dir / "notes.enc"), *encoded)) << commands.front();
        }
        EXPECT_EQ(list_names(dir.path()).size(), before.size() + 1) << "one new file: " << commands.front();
    }
}

// The lines of the help text that show which file an empty extension
// writes: "  NAME  -> OUTPUT, the same file ..." or "..., a new file".
struct NameExample {
    std::string input;
    std::string output;
    bool same_file;
};

std::vector<NameExample> name_examples(const std::string& help) {
    static const std::regex example(R"(^  (\S+) +-> (\S+), (the same file|a new file)\b.*)");
    std::vector<NameExample> examples;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, example)) examples.push_back({m[1], m[2], m[3] == "the same file"});
    }
    return examples;
}

TEST(ProgramHelp, AnEmptyExtensionWritesTheFileTheHelpNames) {
    for (const Program* program : both_programs()) {
        const DetachedRun help = run_piped(*program, ScratchDir().path(), {"--help"}, "");
        ASSERT_EQ(help.status, exited_with(0));
        const std::vector<NameExample> examples = name_examples(help.out);
        // Both kinds are shown: a name rewritten in place and one that is not.
        ASSERT_TRUE(std::ranges::any_of(examples, &NameExample::same_file)) << help.out;
        ASSERT_FALSE(std::ranges::all_of(examples, &NameExample::same_file)) << help.out;
        for (const NameExample& example : examples) {
            SCOPED_TRACE(program->name + " " + example.input + " -> " + example.output);
            ScratchDir dir;
            const std::string original = sample_bytes(700);
            const std::string key = sample_key(3);
            write_file(dir / example.input, original);

            const DetachedRun run = run_piped(*program, dir.path(), {example.input}, "\n" + key_code(key) + "\n");
            ASSERT_EQ(run.status, exited_with(0)) << run.out << run.err;

            const std::string written = transformed(original, key, program->adds);
            if (example.same_file) {
                EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{example.input});
                EXPECT_TRUE(file_holds(read_file(dir / example.input), written));
            } else {
                std::vector<std::string> expected{example.input, example.output};
                std::ranges::sort(expected);
                EXPECT_EQ(list_names(dir.path()), expected);
                EXPECT_TRUE(file_holds(read_file(dir / example.input), original));
                EXPECT_TRUE(file_holds(read_file(dir / example.output), written));
            }
        }
    }
}

}  // namespace
}  // namespace e2e
