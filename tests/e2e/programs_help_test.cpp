// The example in each program's --help, run as written: the key is never
// shown, so an example run with a mistyped key must leave every file that
// was there as it was.
#include <gtest/gtest.h>

#include <filesystem>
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

}  // namespace
}  // namespace e2e
