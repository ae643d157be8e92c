// The harness itself, on small shell scripts whose output is known, so
// that a failing end-to-end test points at the programs, not at the harness.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "pty_terminal.hpp"
#include "support/scratch.hpp"

namespace e2e {
namespace {

// Every script runs through /bin/sh -c, and the Launch comes back unstarted, so a test can still
// change its size, streams or limits before handing it to PtyTerminal or run_detached.
Launch shell(const std::string& script) { return command_launch({"/bin/sh", "-c", script}); }

struct ScreenCase {
    std::string name;
    std::string script;
    int width = 80;
    int height = 25;
    // Empty means that nothing is typed.
    std::string typed;              // sent once the script has started
    std::vector<std::string> rows;  // rows 1.. expected after the script ended
    // Row and column count from 1, and the column is the one after the last glyph: "hello", CR LF,
    // "world" ends at {2, 6}.
    Cursor cursor;
    int bells = 0;
};

TEST(PtyTerminal, ShowsWhatTheProgramWrote) {
    // stty prints rows before columns, so width 100 and height 30 give "30 100"; its newline
    // leaves the cursor at {2, 1}. In the typed case the terminal itself echoes "abc" on row 1 and
    // turns the CR into the newline that ends the read. The environment text is 14 + 1 + 7 = 22
    // characters, hence column 23.
    const std::vector<ScreenCase> cases = {
        {"two rows", "printf 'hello\\r\\nworld'", 80, 25, "", {"hello", "world"}, {2, 6}, 0},
        {"trailing blanks removed", "printf 'a   \\r\\n  b  '", 80, 25, "", {"a", "  b"}, {2, 6}, 0},
        {"UTF-8 glyphs", "printf '\\342\\230\\272\\342\\226\\210x'", 80, 25, "", {"☺█x"}, {1, 4}, 0},
        {"bells counted, not shown", "printf 'a\\a\\ab'", 80, 25, "", {"ab"}, {1, 3}, 2},
        {"cursor placed by CUP", "printf '\\033[5;10Hx'", 80, 25, "", {"", "", "", "", "         x"}, {5, 11}, 0},
        {"size as stty sees it", "stty size", 100, 30, "", {"30 100"}, {2, 1}, 0},
        {"small size", "stty size", 40, 12, "", {"12 40"}, {2, 1}, 0},
        {"typed line read back", "read x; printf '[%s]' \"$x\"", 80, 25, "abc\r", {"abc", "[abc]"}, {2, 6}, 0},
        {"environment of the launch",
         "printf '%s %s' \"$TERM\" \"$LANG\"",
         80,
         25,
         "",
         {"xterm-256color C.UTF-8"},
         {1, 23},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Launch launch = shell(c.script);
        launch.width = c.width;
        launch.height = c.height;
        PtyTerminal term(launch);
        if (!c.typed.empty()) term.type(c.typed);
        const auto status = term.wait_exit();
        // An empty status means the wait ran out, so the test has to stop here before the status
        // is dereferenced.
        ASSERT_TRUE(status.has_value()) << term.screen_dump();
        EXPECT_EQ(*status, exited_with(0));
        ASSERT_EQ(term.width(), c.width);
        ASSERT_EQ(term.height(), c.height);
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            EXPECT_EQ(term.row(static_cast<int>(i) + 1), c.rows[i]) << "row " << i + 1 << "\n" << term.screen_dump();
        }
        // The row below the expected ones must be blank, which catches a script that writes more
        // than its case lists.
        EXPECT_EQ(term.row(static_cast<int>(c.rows.size()) + 1), "");
        EXPECT_EQ(term.cursor(), c.cursor) << term.screen_dump();
        EXPECT_EQ(term.bells(), c.bells);
    }
}

TEST(PtyTerminal, FollowsTheCursorsVisibility) {
    // The read holds the script between hiding and showing the cursor; without it both sequences
    // could arrive before the first check.
    PtyTerminal term(shell("printf '\\033[?25lhidden'; read x; printf '\\033[?25hshown'"));
    ASSERT_TRUE(term.wait_for_row(1, "hidden")) << term.screen_dump();
    EXPECT_FALSE(term.cursor_visible());
    term.type("\r");
    ASSERT_EQ(term.wait_exit(), exited_with(0));
    EXPECT_TRUE(term.cursor_visible());
}

TEST(PtyTerminal, ReportsHowTheProgramEnded) {
    struct Case {
        std::string name;
        std::string script;
        ExitStatus expected;
    };
    // Exit 130 is the code a shell reports for a command killed by SIGINT, yet here it is an
    // ordinary exit and must be told apart from a signal. In the last case the shell signals
    // itself through $$.
    const std::vector<Case> cases = {
        {"exit 0", "exit 0", exited_with(0)},
        {"exit 3", "exit 3", exited_with(3)},
        {"exit 130", "exit 130", exited_with(130)},
        {"killed by SIGTERM", "kill -TERM $$", killed_by(SIGTERM)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PtyTerminal term(shell(c.script));
        const auto status = term.wait_exit();
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, c.expected) << describe(*status);
    }
}

TEST(PtyTerminal, WaitsEndWithTheirTimeout) {
    // The read keeps the script alive and silent, so both short waits below can end only by their
    // timeout.
    PtyTerminal term(shell("printf 'ready'; read x"));
    ASSERT_TRUE(term.wait_for_row(1, "ready"));
    EXPECT_FALSE(term.wait_for_text("never", milliseconds{200}));
    EXPECT_FALSE(term.wait_exit(milliseconds{200}).has_value());
    term.type("\r");
    // A wait that timed out leaves the program running, and a later wait still collects its
    // status.
    EXPECT_EQ(term.wait_exit(), exited_with(0));
}

TEST(PtyTerminal, WaitsSeeChangesThatWriteNothing) {
    // The settings change with no output after them to wake the wait, and
    // no end either: a wait that woke only for output would run out.
    PtyTerminal term(shell("stty raw -echo; exec sleep 600"));
    EXPECT_TRUE(term.wait_until([&] { return term.attributes() != term.attributes_at_start(); }));
}

TEST(PtyTerminal, AttributesFollowTheProgramsChanges) {
    // The word "raw" is printed only after stty has run, so seeing it on row 1 proves that the
    // settings have already changed.
    PtyTerminal term(shell("saved=$(stty -g); stty raw -echo; printf 'raw'; read x; stty \"$saved\""));
    ASSERT_TRUE(term.wait_for_row(1, "raw")) << term.screen_dump();
    EXPECT_NE(term.attributes(), term.attributes_at_start());
    // Raw mode no longer turns CR into a newline, so the line must end in \n; the \r used in the
    // other tests would leave the read waiting.
    term.type("q\n");
    ASSERT_EQ(term.wait_exit(), exited_with(0));
    EXPECT_EQ(term.attributes(), term.attributes_at_start());
}

TEST(PtyTerminal, RedirectsStandardStreams) {
    ScratchDir dir;
    write_file(dir / "in.txt", "from file\n");
    struct Case {
        std::string name;
        Launch launch;
        std::string row1;
        std::string out_file;  // expected contents of dir/out.txt, when redirected
    };
    // With stdout in a file, only the write to /dev/tty can reach row 1, which shows that the pty
    // is still the controlling terminal.
    Launch to_file = shell("echo out; printf 'tty' > /dev/tty");
    to_file.stdout_file = dir / "out.txt";
    Launch from_file = shell("read x; printf '[%s]' \"$x\"");
    from_file.stdin_file = dir / "in.txt";
    // If stdin were not a pipe, the failed test would also become the script's exit status, so the
    // check for exit 0 would fail too.
    Launch from_pipe = shell("read x; printf '[%s]' \"$x\"; [ -p /dev/stdin ] && printf ' pipe'");
    from_pipe.stdin_bytes = "piped\n";
    Launch in_dir = shell("pwd");
    in_dir.working_directory = dir.path();
    Launch limited = shell("ulimit -f");
    // The limit is set in bytes, while sh reports it in blocks of 512: 5120 bytes read back as 10.
    limited.file_size_limit = 10 * 512;
    const std::vector<Case> cases = {
        {"stdout to a file, /dev/tty is the terminal", to_file, "tty", "out\n"},
        {"stdin from a file", from_file, "[from file]", ""},
        {"stdin from a pipe", from_pipe, "[piped] pipe", ""},
        {"working directory", in_dir, dir.path(), ""},
        {"file-size limit", limited, "10", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PtyTerminal term(c.launch);
        ASSERT_EQ(term.wait_exit(), exited_with(0)) << term.screen_dump();
        EXPECT_EQ(term.row(1), c.row1) << term.screen_dump();
        // An empty out_file means that the case redirects no output, so there is no file to
        // compare.
        if (!c.out_file.empty()) {
            EXPECT_EQ(read_file(dir / "out.txt"), c.out_file);
        }
    }
}

TEST(PtyTerminal, KillsTheProgramWhenDropped) {
    pid_t pid = -1;
    {
        // exec puts sleep in the shell's place under the same pid, so the pid taken below is that
        // of the process that would linger.
        PtyTerminal term(shell("printf 'up'; exec sleep 30"));
        ASSERT_TRUE(term.wait_for_row(1, "up"));
        pid = term.pid();
    }
    // Signal 0 only asks whether the pid exists. A killed but unreaped child still counts, so the
    // destructor must have both killed and reaped it by now.
    EXPECT_NE(::kill(pid, 0), 0) << "the program outlived its terminal";
}

TEST(RunDetached, CapturesOutputWithNoTerminal) {
    struct Case {
        std::string name;
        std::string script;
        std::string input;
        std::string out;
        std::string err;
        ExitStatus status;
    };
    // Opening /dev/tty fails for a process without a controlling terminal, so the subshell fails
    // and "none" is printed. The 200000 bytes exceed a pipe's usual 64 KiB, so the input has to be
    // fed while the program reads.
    const std::vector<Case> cases = {
        {"input through, status back", "cat; echo err >&2; exit 4", "abc", "abc", "err\n", exited_with(4)},
        {"no controlling terminal", "(exec 3</dev/tty) 2>/dev/null && echo tty || echo none", "", "none\n", "",
         exited_with(0)},
        {"input larger than a pipe holds", "wc -c", std::string(200000, 'x'), "200000\n", "", exited_with(0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DetachedRun run = run_detached(shell(c.script), c.input);
        ASSERT_TRUE(run.status.has_value());
        EXPECT_EQ(*run.status, c.status);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
}

TEST(RunDetached, InputLeftUnreadDoesNotEndTheTest) {
    // The program ends without reading: the rest of the input meets a closed pipe.
    const DetachedRun run = run_detached(shell("exit 5"), std::string(1 << 20, 'x'));
    // Writing to a closed pipe raises SIGPIPE, which by default would end the test process itself;
    // getting here with the program's own status shows that it did not.
    EXPECT_EQ(run.status, exited_with(5));
}

TEST(RunDetached, LeadsItsOwnSession) {
    // Field 6 of /proc/PID/stat is the session id: the shell's own pid.
    const DetachedRun run = run_detached(shell("echo $$; cut -d' ' -f6 /proc/$$/stat"), "");
    ASSERT_EQ(run.status, exited_with(0));
    const auto newline = run.out.find('\n');
    ASSERT_NE(newline, std::string::npos) << run.out;
    // The output is two lines, such as "123\n123\n". Each half keeps its newline, so they match
    // only when the session id equals the shell's pid.
    EXPECT_EQ(run.out.substr(0, newline + 1), run.out.substr(newline + 1)) << run.out;
}

TEST(RunDetached, KillsAProgramThatHangs) {
    const DetachedRun run = run_detached(shell("echo started; exec sleep 30"), "", milliseconds{300});
    // A run stopped by its timeout has no status, but what it wrote before the kill is still
    // returned.
    EXPECT_FALSE(run.status.has_value());
    EXPECT_EQ(run.out, "started\n");
}

}  // namespace
}  // namespace e2e
