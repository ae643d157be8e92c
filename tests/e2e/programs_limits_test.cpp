// What the process is started with and must cope with: a small stack,
// a terminal that says it is enormous, standard descriptors closed.
// Each is set up by a shell, as a user would, before the program starts.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "program_runs.hpp"
#include "support/scratch.hpp"

namespace e2e {
namespace {

// `program data.txt` started by /bin/sh after `setting`.
Launch after_shell(const std::string& setting, const Program& program, const std::string& directory) {
    return command_launch({"/bin/sh", "-c", setting + " && exec \"$0\" \"$@\"", program.path, "data.txt"}, directory);
}

// The most memory the process has held, in KiB (VmHWM); -1 when unknown.
long peak_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// Answers the dialogue and expects the normal end: the timing line, the
// terminal as it was, the output written.
void expect_normal_end(PtyTerminal& term, const ScratchDir& dir, const std::string& input) {
    ASSERT_NO_FATAL_FAILURE(answer_dialogue(term, korvalt(), "enc", "0A1B"));
    const auto status = term.wait_exit();
    ASSERT_TRUE(status.has_value()) << term.screen_dump();
    EXPECT_EQ(*status, exited_with(0)) << term.screen_dump();
    EXPECT_EQ(term.row(5).rfind("It took", 0), 0U) << term.screen_dump();
    EXPECT_EQ(term.attributes(), term.attributes_at_start());
    EXPECT_TRUE(term.cursor_visible());
    EXPECT_TRUE(file_holds(read_file(dir / "data.enc"), transformed(input, "\x0A\x1B", true)));
}

TEST(SmallStack, TheRunEndsNormallyAndGivesTheTerminalBack) {
    ScratchDir dir;
    const std::string input = sample_bytes(5000, 31);
    write_file(dir / "data.txt", input);
    PtyTerminal term(after_shell("ulimit -s 64", korvalt(), dir.path()));
    expect_normal_end(term, dir, input);
}

TEST(HugeWindow, ThePromptComesAtOnceWithLittleMemory) {
    struct Case {
        const char* name;
        int rows;
        int cols;
    };
    const std::vector<Case> cases = {
        {"the largest a terminal can say", 65535, 65535},
        {"huge both ways", 30000, 30000},
        {"endless rows", 65535, 80},
        {"endless columns", 25, 65535},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string input = sample_bytes(3000, 32);
        write_file(dir / "data.txt", input);
        // The emulator stays at 80 by 25; only the size the program is
        // told changes.
        const std::string size = "stty rows " + std::to_string(c.rows) + " cols " + std::to_string(c.cols);
        PtyTerminal term(after_shell(size, korvalt(), dir.path()));
        ASSERT_TRUE(term.wait_for_row(2, extension_prompt)) << term.screen_dump();
        // The model and what the terminal was last sent, a few MiB each at
        // most, beside the program's buffers.
        const long peak = peak_kib(term.pid());
        EXPECT_GT(peak, 0);
        EXPECT_LT(peak, 256L * 1024) << "KiB at the first prompt";
        term.type("enc\r");
        ASSERT_TRUE(term.wait_for_text("Hexidecimal")) << term.screen_dump();
        term.type("0A1B\r");
        const auto status = term.wait_exit();
        ASSERT_TRUE(status.has_value()) << term.screen_dump();
        EXPECT_EQ(*status, exited_with(0)) << term.screen_dump();
        EXPECT_TRUE(file_holds(read_file(dir / "data.enc"), transformed(input, "\x0A\x1B", true)));
    }
}

TEST(ClosedStandardDescriptors, TheDialogueIsShownAndNothingLandsOnThem) {
    struct Case {
        const char* name;
        const char* closing;
    };
    const std::vector<Case> cases = {
        {"standard output", "exec >&-"},
        {"standard output and error", "exec >&- 2>&-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string input = sample_bytes(4000, 33);
        write_file(dir / "data.txt", input);
        PtyTerminal term(after_shell(c.closing, korvalt(), dir.path()));
        expect_normal_end(term, dir, input);
    }
}

}  // namespace
}  // namespace e2e
