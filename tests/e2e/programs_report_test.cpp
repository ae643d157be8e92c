// The failures of korvalt and korvund as the terminal shows them: the
// report below the cursor, the key wait, the break key at a prompt, and
// the report in a file when standard output is redirected.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "program_runs.hpp"
#include "support/report_pattern.hpp"
#include "support/scratch.hpp"

namespace e2e {
namespace {

// Ten bytes written as twenty digits. The echo on row 4 has one asterisk per byte, so the four
// characters of " 15%" cover the first four of ten and leave six in view.
const std::string ten_byte_key_code = "0102030405060708090A";

// One failing run. The instances below fill these fields by position, so a field added or moved
// here shifts the values in each of them.
struct TerminalFailureCase {
    std::string name;
    const Program* program;
    // Runs in the fresh scratch directory before the program starts; cases that need no input file
    // pass a function that does nothing.
    std::function<void(const ScratchDir&)> before;
    std::vector<std::string> args;
    std::string extension;
    std::string key_code;
    // In bytes. A limit of 1000 lets three chunks of 256 through (768), as a fourth would end at
    // 1024.
    std::optional<std::uint64_t> file_size_limit;
    // The list must reach down to the cursor's row, with "" for an empty one: its length decides
    // where the report is looked for.
    std::vector<std::string> rows_above;  // rows 1.. above the report, the dialogue and what the pass left
    std::string text;
    int number;
};

// Failure messages name the case instead of dumping its bytes.
void PrintTo(const TerminalFailureCase& c, std::ostream* os) { *os << c.name; }

class ProgramReportOnTheTerminal : public ::testing::TestWithParam<TerminalFailureCase> {};

// Answers the dialogue, waits for the key wait two rows below the report, and only then compares
// the screen. The program is held at that wait, so the rows stay still while they are read.
TEST_P(ProgramReportOnTheTerminal, BelowTheCursorThenTheKeyWait) {
    const TerminalFailureCase& c = GetParam();
    ScratchDir dir;
    c.before(dir);
    Launch launch = program_launch(*c.program, dir.path(), c.args);
    launch.file_size_limit = c.file_size_limit;
    PtyTerminal term(launch);
    // A fatal failure inside the helper returns from the helper alone. The wrapper ends this test
    // too, which would otherwise go on to wait for a report that may never come.
    ASSERT_NO_FATAL_FAILURE(answer_dialogue(term, *c.program, c.extension, c.key_code));
    // Rows count from 1. EmptyInputKorvalt lists three dialogue rows and "**", so its report is on
    // row 5, the empty row is 6 and the key wait is on row 7.
    const int report_row = static_cast<int>(c.rows_above.size()) + 1;
    ASSERT_TRUE(term.wait_for_row(report_row + 2, key_wait_text)) << term.screen_dump();
    for (std::size_t i = 0; i < c.rows_above.size(); ++i) {
        EXPECT_EQ(term.row(static_cast<int>(i) + 1), c.rows_above[i]) << "row " << i + 1 << "\n" << term.screen_dump();
    }
    EXPECT_TRUE(std::regex_match(term.row(report_row), report_line(*c.program, c.text))) << term.screen_dump();
    EXPECT_EQ(term.row(report_row + 1), "");
    // This wait has to run out: no key was sent yet, so an exit within 200 ms means the program
    // did not hold its report on the screen.
    EXPECT_FALSE(term.wait_exit(milliseconds{200}).has_value()) << "ended without a key";
    // The exit status is the number of the error, such as 6 for "Overflow".
    EXPECT_EQ(term.press_until_exit("x"), exited_with(c.number)) << term.screen_dump();
    EXPECT_EQ(term.attributes(), term.attributes_at_start());
}

// Rows 1 to 3 after the answers, with one asterisk per digit typed. The echo on row 4 counts bytes
// instead ("0A1B" gives four asterisks here and two there), so callers add that row themselves.
std::vector<std::string> dialogue_rows(const Program& program, const std::string& extension, const std::string& code) {
    // Rows are read with their trailing blanks removed.
    std::string key_row = program.key_prompt + stars(code.size());
    // This matters when no digit was typed: "Enter Hexidecimal Code: " loses its last blank. With
    // asterisks at the end the cut starts at the end of the string and removes nothing.
    key_row.erase(key_row.find_last_not_of(' ') + 1);
    return {program.title, extension_prompt + extension, key_row};
}

// Takes `rows` by value and appends to that copy. After dialogue_rows the additions are row 4 and
// what follows it.
std::vector<std::string> with(std::vector<std::string> rows, const std::vector<std::string>& more) {
    rows.insert(rows.end(), more.begin(), more.end());
    return rows;
}

// The last entry of each row list is the cursor's row, and the report comes below it.
// EmptyInputKorvalt stops with the cursor on row 4, so its report is on row 5; the other four stop
// on an empty row 5, written as "", and report on row 6. The names become part of the test names,
// where GoogleTest accepts no blanks or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Failures, ProgramReportOnTheTerminal,
    ::testing::Values(
        // An empty input stops at the first figure: the cursor is at row 4,
        // column 1, over the key echo, which stays.
        TerminalFailureCase{"EmptyInputKorvalt",
                            &korvalt(),
                            [](const ScratchDir& dir) { write_file(dir / "empty.txt", ""); },
                            {"empty.txt"},
                            "enc",
                            "0A1B",
                            {},
                            with(dialogue_rows(korvalt(), "enc", "0A1B"), {"**"}),
                            "Overflow",
                            6},
        TerminalFailureCase{"EmptyCommandTailKorvund",
                            &korvund(),
                            [](const ScratchDir&) {},
                            {},
                            "",
                            "0A",
                            {},
                            with(dialogue_rows(korvund(), "", "0A"), {"*", ""}),
                            "Bad file name or number",
                            52},
        TerminalFailureCase{"MissingDirectoryKorvund",
                            &korvund(),
                            [](const ScratchDir&) {},
                            {"nodir/x.txt"},
                            "enc",
                            "0A",
                            {},
                            with(dialogue_rows(korvund(), "enc", "0A"), {"*", ""}),
                            "Path not found",
                            76},
        // Three whole chunks of 256 bytes fit under the limit: the figure is
        // that of 768 of 5000 bytes.
        TerminalFailureCase{"DiskFullShowsTheLastWholeChunkKorvalt",
                            &korvalt(),
                            [](const ScratchDir& dir) { write_file(dir / "big.txt", sample_bytes(5000)); },
                            {"big.txt"},
                            "enc",
                            ten_byte_key_code,
                            1000,
                            with(dialogue_rows(korvalt(), "enc", ten_byte_key_code), {" 15%******", ""}),
                            "Disk full",
                            61},
        TerminalFailureCase{"EmptyKeyKorvund",
                            &korvund(),
                            [](const ScratchDir& dir) { write_file(dir / "data.txt", sample_bytes(100)); },
                            {"data.txt"},
                            "enc",
                            "",
                            {},
                            with(dialogue_rows(korvund(), "enc", ""), {"", ""}),
                            "Illegal function call",
                            5}),
    [](const auto& param_info) { return param_info.param.name; });

// Breaks off at either prompt, before the dialogue is complete, and then checks that the directory
// still holds the input alone, with its bytes untouched.
TEST(ProgramBreak, CtrlCAtAPromptLeavesNoFile) {
    struct Case {
        std::string name;
        const Program* program;
        std::string extension_typed;  // answered first when the break comes at the key prompt
        std::string typed;            // at the prompt where Ctrl-C comes
        int row;
        std::string row_text;
    };
    // The left arrow key as a terminal sends it. It moves the cursor back into the text typed, so
    // that "after the last character" and "at the cursor" are different places when the break
    // comes.
    const std::string left = "\x1b[D";
    // In the last case the prompt takes 24 columns and the 56 digits the rest of an 80-column row.
    const std::vector<Case> cases = {
        {"korvalt at the key prompt", &korvalt(), "enc", "0A1B" + left + left, 3,
         korvalt().key_prompt + stars(4) + "*Break*"},
        {"korvund at the key prompt", &korvund(), "enc", "", 3, korvund().key_prompt + "*Break*"},
        {"korvalt at the extension prompt", &korvalt(), "", "en" + left, 2, extension_prompt + "en*Break*"},
        // The key code fills row 3 to its last column: "*Break*" starts row 4.
        {"korvund after a key code that fills its row", &korvund(), "enc", std::string(56, 'A'), 4, "*Break*"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        write_file(dir / "notes.txt", "unchanged");
        PtyTerminal term(program_launch(*c.program, dir.path(), {"notes.txt"}));
        ASSERT_TRUE(term.wait_for_row(2, extension_prompt)) << term.screen_dump();
        if (!c.extension_typed.empty()) {
            term.type(c.extension_typed + "\r");
            // The cursor one column past the prompt shows that the whole prompt is out, its
            // trailing blank included, which a row read without trailing blanks cannot show. For
            // korvund that is column 25.
            ASSERT_TRUE(term.wait_for_cursor({3, static_cast<int>(c.program->key_prompt.size()) + 1}))
                << term.screen_dump();
        }
        term.type(c.typed + "\x03");
        ASSERT_TRUE(term.wait_for_row(c.row + 1, key_wait_text)) << term.screen_dump();
        // "*Break*" follows the last character typed, wherever the cursor was.
        EXPECT_EQ(term.row(c.row), c.row_text) << term.screen_dump();
        // 130 is 128 plus 2, the number of SIGINT, as shells report it; here it is expected as an
        // ordinary exit status, not as death by the signal.
        EXPECT_EQ(term.press_until_exit(" "), exited_with(130)) << term.screen_dump();
        EXPECT_EQ(term.attributes(), term.attributes_at_start());
        // The exact list also catches an output file that was created and left empty.
        EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{"notes.txt"});
        EXPECT_EQ(read_file(dir / "notes.txt"), "unchanged");
    }
}

// Redirects standard output or standard input in turn while a terminal is still there. Each run
// must end with no key pressed, and the report must be in the file or on the screen according to
// where standard output goes.
TEST(ProgramRedirected, StreamsThatAreNotTheTerminal) {
    // Stands for the row of the timing line, whose figure is known only
    // once the run has ended.
    const std::string timing_row = "(the timing line)";
    struct Case {
        std::string name;
        const Program* program;
        std::string input;  // the file's bytes
        bool stdout_to_file;
        // Empty when the answers are typed at the terminal.
        std::optional<std::string> answers_piped;
        std::vector<std::string> rows;  // the terminal afterwards
        std::string out_pattern;        // what out.txt holds, when standard output goes there
        int number;
    };
    const std::vector<Case> cases = {
        {"stdout to a file: the report goes there, no key wait", &korvalt(), "", true, std::nullopt,
         with(dialogue_rows(korvalt(), "enc", "0A1B"), {"**", ""}),
         "\n" + report_pattern("Overflow", korvalt().module_field) + "\n", 6},
        {"stdout to a file, normal end", &korvund(), sample_bytes(300), true, std::nullopt,
         with(dialogue_rows(korvund(), "enc", "0A1B"), {" 100%", timing_row}), "", 0},
        {"answers piped, report on the screen, no key wait", &korvalt(), "", false, "enc\n0A1B\n",
         with(dialogue_rows(korvalt(), "enc", "0A1B"), {"**"}), "", 6},
        {"answers piped, normal end", &korvund(), sample_bytes(1000), false, "enc\n0A1B\n",
         with(dialogue_rows(korvund(), "enc", "0A1B"), {" 100%", timing_row, ""}), "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        ScratchDir out_dir;
        write_file(dir / "notes.txt", c.input);
        Launch launch = program_launch(*c.program, dir.path(), {"notes.txt"});
        if (c.stdout_to_file) {
            launch.stdout_file = out_dir / "out.txt";
        }
        launch.stdin_bytes = c.answers_piped;
        PtyTerminal term(launch);
        if (!c.answers_piped) {
            ASSERT_NO_FATAL_FAILURE(answer_dialogue(term, *c.program, "enc", "0A1B"));
        }
        // Nothing has pressed a key, so a program that stopped at a key wait would still be
        // running and fail the next check.
        const auto status = term.wait_exit();
        ASSERT_TRUE(status.has_value()) << term.screen_dump();
        EXPECT_EQ(*status, exited_with(c.number)) << term.screen_dump();
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            // The placeholder is swapped for the real line here, after the exit, when the terminal
            // has the figure to build it from.
            const std::string expected = c.rows[i] == timing_row ? expected_timing_line(term) : c.rows[i];
            EXPECT_EQ(term.row(static_cast<int>(i) + 1), expected) << "row " << i + 1 << "\n" << term.screen_dump();
        }
        EXPECT_EQ(term.screen_dump().find(key_wait_text), std::string::npos) << term.screen_dump();
        if (c.stdout_to_file) {
            // These words belong to a report's line, so finding them would mean that the report
            // reached the screen as well as the file.
            EXPECT_EQ(term.screen_dump().find(" in module "), std::string::npos) << term.screen_dump();
            const auto out = read_file(out_dir / "out.txt");
            ASSERT_TRUE(out.has_value());
            // The whole file has to match. The empty pattern of the normal end therefore accepts
            // an empty file alone.
            EXPECT_TRUE(std::regex_match(*out, std::regex(c.out_pattern))) << *out;
        } else if (c.number != 0) {
            // The report follows the rows listed: three of dialogue and "**" put it on row 5.
            const int report_row = static_cast<int>(c.rows.size()) + 1;
            EXPECT_TRUE(std::regex_match(term.row(report_row), report_line(*c.program, "Overflow")))
                << term.screen_dump();
        }
        EXPECT_EQ(term.attributes(), term.attributes_at_start());
    }
}

// With no terminal at all, standard output gets the final rows, each one
// whole (the key echo that the figure row keeps too), then the report or
// "*Break*"; every line ends in LF alone.
TEST(ProgramPiped, WholeRowsAndLineEndsWithoutCarriageReturn) {
    struct Case {
        std::string name;
        const Program* program;
        std::string input;  // the file's bytes
        std::string answers;
        std::string rows;         // what comes first, exactly
        std::string report_text;  // the report that follows, if any; after a normal end the timing line
        int number;
    };
    // `below` starts right after the last asterisk of the key row, so it holds its own line end
    // first, or "*Break*" when the break came on that row.
    const auto rows_of = [](const Program& program, const std::string& code, const std::string& below) {
        return program.title + "\n" + extension_prompt + "enc\n" + program.key_prompt + stars(code.size()) + below;
    };
    // The eight-byte key echoes eight asterisks, of which the five characters of " 100%" leave
    // three. Answers that end without a line end count as a break, with the same status 130 as
    // Ctrl-C.
    const std::vector<Case> cases = {
        {"korvund, normal end", &korvund(), sample_bytes(1000), "enc\n0A1B\n", rows_of(korvund(), "0A1B", "\n 100%\n"),
         "", 0},
        {"korvalt, normal end of a long key", &korvalt(), sample_bytes(300), "enc\n" + key_code(sample_key(8)) + "\n",
         rows_of(korvalt(), key_code(sample_key(8)), "\n 100%***\n"), "", 0},
        {"korvalt, a report at the figure row", &korvalt(), "", "enc\n0A1B\n", rows_of(korvalt(), "0A1B", "\n**\n"),
         "Overflow", 6},
        // The key prompt's row loses its trailing blank; the echo row and the
        // cursor's row are empty.
        {"korvund, a report below an empty row", &korvund(), sample_bytes(100), "enc\n\n",
         korvund().title + "\n" + extension_prompt + "enc\nEnter Hexidecimal Code:\n\n\n", "Illegal function call", 5},
        {"korvalt, the end of the answers at the key prompt", &korvalt(), "x", "enc\n0A",
         rows_of(korvalt(), "0A", "*Break*\n"), "", 130},
        {"korvund, Ctrl-C at the key prompt", &korvund(), "x", "enc\n0A\x03", rows_of(korvund(), "0A", "*Break*\n"), "",
         130},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        write_file(dir / "notes.txt", c.input);
        const DetachedRun run = run_piped(*c.program, dir.path(), {"notes.txt"}, c.answers);
        ASSERT_TRUE(run.status.has_value());
        EXPECT_EQ(*run.status, exited_with(c.number)) << run.out << run.err;
        EXPECT_EQ(run.out.find('\r'), std::string::npos) << run.out;
        // Stops the test on short output, since substr below throws when its start lies past the
        // end.
        ASSERT_GE(run.out.size(), c.rows.size()) << run.out;
        EXPECT_EQ(run.out.substr(0, c.rows.size()), c.rows);
        const std::string rest = run.out.substr(c.rows.size());
        // The normal end is told apart first because its cases have an empty report text too, just
        // like the breaks, after which nothing may follow the rows.
        if (c.number == 0) {
            EXPECT_EQ(rest, test_support::expected_timing_line(rest, run.seconds) + "\n");
        } else if (c.report_text.empty()) {
            EXPECT_EQ(rest, "");
        } else {
            EXPECT_TRUE(
                std::regex_match(rest, std::regex(report_pattern(c.report_text, c.program->module_field) + "\n")))
                << run.out;
        }
    }
}

}  // namespace
}  // namespace e2e
