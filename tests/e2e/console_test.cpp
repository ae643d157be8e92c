// The console and the ends of a run through a real terminal, with the
// test-only program console_demo: the run-time error report and the key
// wait, the break key, redirected streams, no terminal at all, the
// terminal given back at every end, and other screen sizes.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <regex>
#include <ostream>
#include <string>
#include <vector>

#include "pty_terminal.hpp"
#include "support/programs.hpp"
#include "support/report_pattern.hpp"
#include "support/scratch.hpp"

namespace e2e {
namespace {

// The tests run this program as a separate process and judge it from outside. A test builds its
// start with demo_run, puts it on a PtyTerminal or, for a run without a terminal, hands it to
// run_detached, and drives it with typed bytes, piped input or signals. It then compares rows,
// cursor, bells, terminal attributes, redirected output and exit status. The process draws in its
// own time, so a test first waits for a row, a text or the exit and compares afterwards; rows and
// columns count from 1.
const std::string demo = CONSOLE_DEMO_PATH;
const std::string key_wait = "Hit any key to return to system";
// These four are the byte sequences an xterm-like terminal sends for the keys, so they go to the
// program as several bytes, not as one.
const std::string left = "\x1b[D";
const std::string home = "\x1b[H";
const std::string del = "\x1b[3~";
const std::string ins = "\x1b[2~";
// enter_raw_mode clears ISIG, so on a raw terminal this byte reaches the program as input and
// raises no SIGINT.
const std::string ctrl_c = "\x03";

// Callers give just the mode and its argument. The program path is put in front here, which is why
// the list is taken by value.
Launch demo_run(std::vector<std::string> args, int width = 80, int height = 25) {
    args.insert(args.begin(), demo);
    Launch launch = command_launch(args);
    launch.width = width;
    launch.height = height;
    return launch;
}

// The demo's module field: "DEMO" and four blanks, so five blanks stand
// before "at" in its report.
const std::string demo_module = "DEMO    ";

// The result is meant for regex_match, so the whole row has to be the report, with nothing before
// or after it.
std::regex report_line(const std::string& text) { return std::regex(report_pattern(text, demo_module)); }

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

// ---------------------------------------------------------------- the report and the key wait

struct ReportCase {
    // Also the suffix of the test's name, where GoogleTest takes letters, digits and underscores
    // but no blanks.
    std::string name;
    std::vector<std::string> args;
    // Its length places the report, so a blank row must be listed as an empty string.
    std::vector<std::string> rows_above;  // rows 1.. above the report
    std::string text;                     // the error text
    // In these cases it equals the error number given to the demo.
    int exit_code;
};

// Failure messages name the case instead of dumping its bytes.
void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class ReportOnTheTerminal : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ReportOnTheTerminal, StandsBelowTheCursorAndWaitsForAKey) {
    const ReportCase& c = GetParam();
    PtyTerminal term(demo_run(c.args));
    // "fail 6" has three rows above, the third one blank, so the report is looked for in row 4 and
    // the key wait in row 6. "fail-mid 61" has two, which gives rows 3 and 5.
    const int report_row = static_cast<int>(c.rows_above.size()) + 1;
    // The report ends with CR LF and the key wait begins with one: a blank
    // row stands between them.
    const int wait_row = report_row + 2;
    // The key wait is the last thing drawn, so once it is there the rows above can be compared
    // without waiting again.
    ASSERT_TRUE(term.wait_for_row(wait_row, key_wait)) << term.screen_dump();
    EXPECT_EQ(term.row(report_row + 1), "");
    for (std::size_t i = 0; i < c.rows_above.size(); ++i) {
        EXPECT_EQ(term.row(static_cast<int>(i) + 1), c.rows_above[i]) << term.screen_dump();
    }
    EXPECT_TRUE(std::regex_match(term.row(report_row), report_line(c.text))) << term.screen_dump();
    // No key has been sent yet, so an exit within these 300 ms means that the program did not
    // wait.
    EXPECT_FALSE(term.wait_exit(milliseconds{300}).has_value()) << "ended without a key";
    const auto status = term.press_until_exit("x");
    ASSERT_TRUE(status.has_value()) << term.screen_dump();
    EXPECT_EQ(*status, exited_with(c.exit_code));
    // The key is not echoed; the key wait ends with CR LF.
    EXPECT_EQ(term.row(wait_row), key_wait);
    EXPECT_EQ(term.row(wait_row + 1), "");
    // The line end after the key wait leaves the cursor in column 1 of the next row, where a shell
    // would put its prompt.
    EXPECT_EQ(term.cursor(), (Cursor{wait_row + 1, 1})) << term.screen_dump();
}

// The two modes start the report from different places: "fail" leaves the cursor in column 1 of
// blank row 3, "fail-mid" behind "Working" in row 2. In both the report stands one row below the
// cursor, so a blank row 3 stays in the first and none appears in the second. Error 200 covers a
// number without a text of its own: it shows the general text but still exits with 200.
INSTANTIATE_TEST_SUITE_P(
    Demo, ReportOnTheTerminal,
    ::testing::Values(ReportCase{"ColumnOneOfABlankRow", {"fail", "6"}, {"Line one", "Line two", ""}, "Overflow", 6},
                      ReportCase{"AfterTextOnTheRow", {"fail-mid", "61"}, {"Line one", "Working"}, "Disk full", 61},
                      ReportCase{
                          "NumberWithoutText", {"fail", "200"}, {"Line one", "Line two", ""}, "Unprintable error", 200},
                      ReportCase{"PathNotFound", {"fail", "76"}, {"Line one", "Line two", ""}, "Path not found", 76}),
    [](const auto& param_info) { return param_info.param.name; });

// slow-fail flushes "Working" and then pauses for 1500 ms. Seeing that row therefore means the
// pause has begun, and the keys typed next arrive before the key wait does.
TEST(KeyWait, KeysTypedBeforeItDoNotEndIt) {
    PtyTerminal term(demo_run({"slow-fail", "6"}));
    ASSERT_TRUE(term.wait_for_row(1, "Working")) << term.screen_dump();
    // Enter and the blank are among the keys because either would end the wait if it were kept.
    term.type("abc\r ");
    ASSERT_TRUE(term.wait_for_row(5, key_wait)) << term.screen_dump();
    EXPECT_TRUE(std::regex_match(term.row(3), report_line("Overflow"))) << term.screen_dump();
    // Typed ahead keys are dropped after the pause; were they kept, the
    // wait would end within the pause.
    EXPECT_FALSE(term.wait_exit(milliseconds{1500}).has_value()) << term.screen_dump();
    // Ctrl-C at the key wait is an ordinary key.
    EXPECT_EQ(term.press_until_exit(ctrl_c), exited_with(6)) << term.screen_dump();
    // The row below the key wait stays blank: Ctrl-C there writes no "*Break*".
    EXPECT_EQ(term.row(6), "");
}

// ---------------------------------------------------------------- line entry and the break key

struct EntryCase {
    std::string name;
    // Must end with CR, as the test waits for the second prompt and sends no Enter of its own for
    // the first question.
    std::string typed;              // for the first question
    // Their number gives the row of the second prompt, so rows added by "Redo from start" must be
    // listed too, the blank one included.
    std::vector<std::string> rows;  // rows 2.. after Enter, before the second answer
};

// The cases share one test, so a failed ASSERT ends it and the cases after it do not run, while a
// failed EXPECT lets them go on.
TEST(LineEntry, EditingKeysOfTheTerminal) {
    // Rows are written without trailing blanks, so "  txt  " is expected as "Name?   txt".
    // Overwriting is the mode at the start: after Home, X replaces the a of "abc", and it takes
    // Ins to push the text right. When adding a case, mind that a \x escape takes every
    // hexadecimal digit that follows: "\x15xy" is fine, but "\x15ab" would be read as one number.
    // Split the literal there.
    const std::vector<EntryCase> cases = {
        {"plain answer", "abc\r", {"Name? abc", "[abc]"}},
        {"blanks around removed", "  txt  \r", {"Name?   txt", "[txt]"}},
        {"overwrite after Home", "abc" + home + "X\r", {"Name? Xbc", "[Xbc]"}},
        {"insert after Ins", "abc" + home + ins + "XY\r", {"Name? XYabc", "[XYabc]"}},
        {"Left switches insert off", "abc" + ins + left + "X\r", {"Name? abX", "[abX]"}},
        {"Backspace", "abc\x7f\r", {"Name? ab", "[ab]"}},
        {"Del under the cursor", "abc" + left + left + del + "\r", {"Name? ac", "[ac]"}},
        {"Esc erases the line", "abc\x15xy\r", {"Name? xy", "[xy]"}},
        {"quoted with comma", "\"a, b\"\r", {"Name? \"a, b\"", "[a, b]"}},
        {"Enter takes the whole line", "abcd" + left + left + "\r", {"Name? abcd", "[abcd]"}},
        {"redo from start", "a,b\rok\r", {"Name? a,b", "", "Redo from start", "Name? ok", "[ok]"}},
        {"Home and End as SS3", "abc\x1bOHX\x1bOFY\r", {"Name? XbcY", "[XbcY]"}},
        {"Home and End as CSI 1~ and 4~", "abc\x1b[1~X\x1b[4~Y\r", {"Name? XbcY", "[XbcY]"}},
        {"Ctrl-K and Ctrl-N", "abc\x0bX\x0eY\r", {"Name? XbcY", "[XbcY]"}},
        {"Left with a modifier", "abc\x1b[1;5DX\r", {"Name? abX", "[abX]"}},
        {"unknown sequences dropped whole", "a\x1b[15~\x1b[Ab\r", {"Name? ab", "[ab]"}},
        {"Right at the end appends a blank", "ab\x1b[C\x1b[Cc\r", {"Name? ab  c", "[ab  c]"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh process and terminal, so an insert mode or text left by one
        // cannot reach the next.
        PtyTerminal term(demo_run({"ask"}));
        ASSERT_TRUE(term.wait_for_row(2, "Name?")) << term.screen_dump();
        // The prompt "Name? " fills columns 1 to 6, so the answer starts in column 7.
        ASSERT_EQ(term.cursor(), (Cursor{2, 7})) << term.screen_dump();
        term.type(c.typed);
        // The first prompt is in row 2, so the rows of a case end in row size + 1. "plain answer"
        // has two rows and the next prompt is in row 4; "redo from start" has five, which gives
        // row 7.
        const int next_prompt = static_cast<int>(c.rows.size()) + 2;
        ASSERT_TRUE(term.wait_for_row(next_prompt, "Name?")) << term.screen_dump();
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            EXPECT_EQ(term.row(static_cast<int>(i) + 2), c.rows[i]) << term.screen_dump();
        }
        // The demo asks twice. An empty second answer lets it end, and that answer shows as "[]"
        // below its prompt.
        term.type("\r");
        EXPECT_EQ(term.wait_exit(), exited_with(0)) << term.screen_dump();
        EXPECT_EQ(term.row(next_prompt + 1), "[]");
    }
}

TEST(LineEntry, RefusesThe256thCharacterWithABell) {
    PtyTerminal term(demo_run({"ask"}));
    ASSERT_TRUE(term.wait_for_row(2, "Name?"));
    term.type(repeat('a', 255));
    // 6 columns of prompt and 255 characters: rows 2 to 5, the last with 21.
    ASSERT_TRUE(term.wait_for_row(5, repeat('a', 21))) << term.screen_dump();
    // The 255th character is still accepted silently, so the one bell counted below belongs to the
    // "b".
    ASSERT_EQ(term.bells(), 0);
    term.type("b");
    ASSERT_TRUE(term.wait_until([&] { return term.bells() == 1; })) << term.screen_dump();
    // The first Enter ends the long answer, the second gives an empty answer to the second
    // question.
    term.type("\r\r");
    ASSERT_EQ(term.wait_exit(), exited_with(0)) << term.screen_dump();
    // Still 21 characters: the refused "b" was neither shown nor put in place of another one.
    EXPECT_EQ(term.row(5), repeat('a', 21));
    // The answer is written back from row 6 on. The bracket takes one of the 80 columns, which
    // leaves 79 for the first characters.
    EXPECT_EQ(term.row(6), "[" + repeat('a', 79));
}

struct BreakCase {
    std::string name;
    std::string typed;  // before Ctrl-C
    // The third case answers the first question with "x": prompt in row 2, "[x]" in row 3, so the
    // break happens in row 4.
    int row;            // where "*Break*" stands
    std::string row_text;
};

// The status is an ordinary exit with 130, the shell's number for SIGINT (128 + 2), and not a
// death by signal. In the first and third cases the cursor stands inside the text when Ctrl-C
// comes, and "*Break*" must still follow the last character instead of overwriting any.
TEST(BreakKey, WritesBreakAfterTheTypedTextAndExits130) {
    const std::vector<BreakCase> cases = {
        {"cursor moved left", "abc" + left + left, 2, "Name? abc*Break*"},
        {"nothing typed", "", 2, "Name? *Break*"},
        {"at the second question", "x\rhello" + home, 4, "Name? hello*Break*"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PtyTerminal term(demo_run({"ask"}));
        ASSERT_TRUE(term.wait_for_row(2, "Name?"));
        term.type(c.typed);
        term.type(ctrl_c);
        // The key wait stands directly below "*Break*"; the blank row that follows a run-time
        // error report is missing here.
        ASSERT_TRUE(term.wait_for_row(c.row + 1, key_wait)) << term.screen_dump();
        EXPECT_EQ(term.row(c.row), c.row_text) << term.screen_dump();
        EXPECT_EQ(term.press_until_exit(" "), exited_with(130)) << term.screen_dump();
    }
}

// ---------------------------------------------------------------- redirected streams

TEST(Redirected, ReportGoesIntoTheFileWithoutAKeyWait) {
    // With standard output in a file, probe_terminal finds that it is not the screen and draws on
    // /dev/tty instead. The dialogue is therefore checked on the terminal, and the closing message
    // in the file.
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string typed;
        std::vector<std::string> rows;  // the dialogue on the terminal
        // A regular expression for the whole file, so the empty pattern of the normal end demands
        // an empty file.
        std::string file_pattern;       // what standard output holds
        int exit_code;
    };
    const std::vector<Case> cases = {
        {"run-time error",
         {"fail", "6"},
         "",
         {"Line one", "Line two"},
         "\n" + report_pattern("Overflow", demo_module) + "\n",
         6},
        {"break key", {"ask"}, "ab" + ctrl_c, {"Title", "Name? ab"}, "\\*Break\\*\n", 130},
        {"normal end", {"ask"}, "a\rb\r", {"Title", "Name? a", "[a]", "Name? b", "[b]"}, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        Launch launch = demo_run(c.args);
        launch.stdout_file = dir / "out.txt";
        PtyTerminal term(launch);
        // The "fail" mode asks nothing, so there is no prompt to wait for.
        if (!c.typed.empty()) {
            ASSERT_TRUE(term.wait_for_row(2, "Name?")) << term.screen_dump();
            term.type(c.typed);
        }
        const auto status = term.wait_exit();
        ASSERT_TRUE(status.has_value()) << term.screen_dump();
        EXPECT_EQ(*status, exited_with(c.exit_code));
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            EXPECT_EQ(term.row(static_cast<int>(i) + 1), c.rows[i]) << term.screen_dump();
        }
        // "module" is a word of the report line, so its absence shows that the report was not
        // written to the terminal as well.
        EXPECT_EQ(term.screen_dump().find("module"), std::string::npos) << term.screen_dump();
        EXPECT_EQ(term.screen_dump().find(key_wait), std::string::npos) << term.screen_dump();
        const auto out = read_file(dir / "out.txt");
        ASSERT_TRUE(out.has_value());
        EXPECT_TRUE(std::regex_match(*out, std::regex(c.file_pattern))) << *out;
    }
}

// Here only the input is redirected. The screen still gets the report or "*Break*", but no key can
// come from a terminal on standard input, so the run has to end by itself.
TEST(Redirected, InputFromAPipeGivesTheReportOnTheScreenWithoutAKeyWait) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string input;
        int row;
        // A regular expression, unlike the plain rows of other cases, so "?", "*" and brackets of
        // the dialogue are escaped.
        std::string row_pattern;
        int exit_code;
    };
    // At the end of input, the title, the first question and "[abc]" fill rows 1 to 3, and the
    // second prompt meets the end in row 4. That counts as a break and exits with 130. With two
    // answers, "[def]" comes one row lower, in row 5.
    const std::vector<Case> cases = {
        {"run-time error", {"fail", "6"}, "", 4, report_pattern("Overflow", demo_module), 6},
        {"end of input at a prompt", {"ask"}, "abc\n", 4, "Name\\? \\*Break\\*", 130},
        {"answers from the pipe", {"ask"}, "abc\ndef\n", 5, "\\[def\\]", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Launch launch = demo_run(c.args);
        launch.stdin_bytes = c.input;
        PtyTerminal term(launch);
        const auto status = term.wait_exit();
        ASSERT_TRUE(status.has_value()) << term.screen_dump();
        EXPECT_EQ(*status, exited_with(c.exit_code));
        EXPECT_TRUE(std::regex_match(term.row(c.row), std::regex(c.row_pattern))) << term.screen_dump();
        EXPECT_EQ(term.screen_dump().find(key_wait), std::string::npos) << term.screen_dump();
    }
}

// ---------------------------------------------------------------- no terminal at all

TEST(NoTerminal, FinalRowsThenTheReportOnStandardOutput) {
    // Without a terminal, dialogue and report share standard output as plain lines, with the
    // answers from the input shown behind their prompts.
    struct Case {
        std::string name;
        std::vector<std::string> args;
        // The locale in it decides how symbols are written: locale_character_set takes UTF-8 from
        // LANG=C.UTF-8, and single bytes from LANG=C.
        std::vector<std::string> env;
        std::string input;
        std::string out_pattern;
        int exit_code;
    };
    const std::vector<std::string> utf8{"TERM=xterm-256color", "LANG=C.UTF-8"};
    // LF, CR LF and CR each end one answer; were CR LF taken as two ends, the second question
    // would get an empty answer. The Ctrl-C literal is split after \x03, since "cd" would
    // otherwise be read as more digits of the escape. The last two cases send bytes below 20 hex,
    // which are drawn as symbols: in UTF-8 as the glyphs themselves, under LANG=C as some
    // printable ASCII character.
    const std::vector<Case> cases = {
        {"two answers", {"ask"}, utf8, "abc\ndef\n", "Title\nName\\? abc\n\\[abc\\]\nName\\? def\n\\[def\\]\n", 0},
        {"CR LF line ends",
         {"ask"},
         utf8,
         "abc\r\ndef\r\n",
         "Title\nName\\? abc\n\\[abc\\]\nName\\? def\n\\[def\\]\n",
         0},
        {"redo from start",
         {"ask"},
         utf8,
         "a,b\nc\nd\n",
         "Title\nName\\? a,b\n\nRedo from start\nName\\? c\n\\[c\\]\nName\\? d\n\\[d\\]\n",
         0},
        {"end of input at a prompt",
         {"ask"},
         utf8,
         "abc\n",
         "Title\nName\\? abc\n\\[abc\\]\nName\\? \\*Break\\*\n",
         130},
        {"Ctrl-C in the input",
         {"ask"},
         utf8,
         "ab\x03"
         "cd\n",
         "Title\nName\\? ab\\*Break\\*\n",
         130},
        {"CR line ends", {"ask"}, utf8, "abc\rdef\r", "Title\nName\\? abc\n\\[abc\\]\nName\\? def\n\\[def\\]\n", 0},
        {"error in column 1",
         {"fail", "6"},
         utf8,
         "",
         "Line one\nLine two\n\n" + report_pattern("Overflow", demo_module) + "\n",
         6},
        {"error after text",
         {"fail-mid", "75"},
         utf8,
         "",
         "Line one\nWorking\n" + report_pattern("Path/File access error", demo_module) + "\n",
         75},
        {"glyphs in UTF-8", {"text", "0108031B"}, utf8, "", "☺◘♥←\n?", 0},
        {"ASCII stand-ins without UTF-8", {"text", "4108"}, {"TERM=xterm-256color", "LANG=C"}, "", "A[ -~]\n?", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Launch launch = demo_run(c.args);
        launch.env = c.env;
        const DetachedRun run = run_detached(launch, c.input);
        ASSERT_TRUE(run.status.has_value());
        EXPECT_EQ(*run.status, exited_with(c.exit_code));
        EXPECT_TRUE(std::regex_match(run.out, std::regex(c.out_pattern))) << run.out;
        EXPECT_EQ(run.out.find(key_wait), std::string::npos);
    }
}

TEST(TeletypeOnATerminal, EachQuestionShowsBeforeItsAnswerAndEachLineStartsInColumnOne) {
    // A terminal that cannot be drawn on gets the dialogue as it is
    // written, with CR LF line ends and no escape sequence.
    struct Case {
        std::string name;
        std::vector<std::string> env;
    };
    // term_can_draw refuses both, by a different test: one for the word "dumb", the other for a
    // variable that is not there.
    const std::vector<Case> cases = {
        {"TERM=dumb", {"TERM=dumb", "LANG=C.UTF-8"}},
        {"TERM unset", {"LANG=C.UTF-8"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Launch launch = demo_run({"ask"});
        launch.env = c.env;
        PtyTerminal term(launch);
        // The raw output is compared whole, so a single escape sequence would fail it. No answer
        // has been typed yet, so the prompt must have been sent without waiting for one.
        ASSERT_TRUE(term.wait_until([&] { return term.output() == "Title\r\nName? "; })) << term.output();
        term.type("abc\r");
        ASSERT_TRUE(term.wait_for_tail("[abc]\r\nName? ")) << term.output();
        term.type("d\r");
        ASSERT_EQ(term.wait_exit(), exited_with(0)) << term.screen_dump();
        EXPECT_EQ(term.output(), "Title\r\nName? abc\r\n[abc]\r\nName? d\r\n[d]\r\n");
        const std::vector<std::string> rows = {"Title", "Name? abc", "[abc]", "Name? d", "[d]"};
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(term.row(static_cast<int>(i) + 1), rows[i]) << "row " << i + 1 << "\n" << term.screen_dump();
        }
        EXPECT_EQ(term.attributes(), term.attributes_at_start());
    }
}

// Two separate processes fail at the same place. The digits after the colon must agree although
// the system may load the program at another address in each run; the digits before the colon are
// not compared.
TEST(NoTerminal, SameFailingPlaceGivesTheSameAddressOffset) {
    const std::regex address(".*at address ([0-9A-F]{4}):([0-9A-F]{4})\n");
    std::vector<std::string> offsets;
    for (int run_number = 0; run_number < 2; ++run_number) {
        const DetachedRun run = run_detached(demo_run({"fail", "6"}), "");
        std::smatch match;
        ASSERT_TRUE(std::regex_search(run.out, match, address)) << run.out;
        // Stored as a string of its own: the match only points into run.out, which is gone at the
        // end of this pass.
        offsets.push_back(match[2]);
    }
    EXPECT_EQ(offsets[0], offsets[1]);
}

// ---------------------------------------------------------------- the terminal given back

struct EndCase {
    std::string name;
    // Called once the first prompt is on the screen and raw mode is on.
    std::function<void(PtyTerminal&)> drive;  // from the first prompt to the end
    ExitStatus status;
};

// Failure messages name the case instead of dumping its bytes.
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class TerminalGivenBack : public ::testing::TestWithParam<EndCase> {};

TEST_P(TerminalGivenBack, AttributesAsBeforeTheRun) {
    const EndCase& c = GetParam();
    PtyTerminal term(demo_run({"ask"}));
    ASSERT_TRUE(term.wait_for_row(2, "Name?")) << term.screen_dump();
    // Raw mode is on while the program runs, so the comparison below means something.
    EXPECT_NE(term.attributes(), term.attributes_at_start());
    c.drive(term);
    // The BreakKey case has already seen the exit inside drive, so wait_exit must give the status
    // again for a process that has ended.
    const auto status = term.wait_exit();
    ASSERT_TRUE(status.has_value()) << term.screen_dump();
    // For the two signal cases this also checks that on_ending_signal ends the process by the same
    // signal: an ordinary exit after the clean-up would not compare equal.
    EXPECT_EQ(*status, c.status) << describe(*status);
    EXPECT_EQ(term.attributes(), term.attributes_at_start());
    EXPECT_TRUE(term.cursor_visible());
}

// The signal cases type nothing, so the process is hit while it waits at the prompt with raw mode
// on.
INSTANTIATE_TEST_SUITE_P(
    EveryEnd, TerminalGivenBack,
    ::testing::Values(
        EndCase{"NormalEnd", [](PtyTerminal& pty) { pty.type("a\rb\r"); }, exited_with(0)},
        EndCase{"BreakKey",
                [](PtyTerminal& pty) {
                    pty.type("a" + ctrl_c);
                    // A failed ASSERT leaves only this lambda; the test body goes on and reports
                    // the missing exit itself.
                    ASSERT_TRUE(pty.wait_for_text(key_wait));
                    pty.press_until_exit("x");
                },
                exited_with(130)},
        EndCase{"SigtermAtAPrompt", [](PtyTerminal& pty) { ::kill(pty.pid(), SIGTERM); }, killed_by(SIGTERM)},
        EndCase{"SighupAtAPrompt", [](PtyTerminal& pty) { ::kill(pty.pid(), SIGHUP); }, killed_by(SIGHUP)}),
    [](const auto& param_info) { return param_info.param.name; });

// An error ends the run by another path than the cases above. Raw mode must last through the key
// wait and be undone after it.
TEST(TerminalGivenBackAfterAnError, AttributesAsBeforeTheRun) {
    PtyTerminal term(demo_run({"fail", "6"}));
    ASSERT_TRUE(term.wait_for_text(key_wait)) << term.screen_dump();
    EXPECT_NE(term.attributes(), term.attributes_at_start());
    ASSERT_EQ(term.press_until_exit("x"), exited_with(6)) << term.screen_dump();
    EXPECT_EQ(term.attributes(), term.attributes_at_start());
    EXPECT_TRUE(term.cursor_visible());
}

// ---------------------------------------------------------------- the screen rules on the terminal

struct ScreenCase {
    std::string name;
    int width;
    int height;
    std::string text;                               // written by the screen rules
    std::vector<std::pair<int, std::string>> rows;  // row number, text
    // Where the cursor is left after the run has ended, as row and column.
    Cursor cursor;
    int bells;
};

// Failure messages name the case instead of dumping its bytes.
void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.name; }

std::string numbered_lines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += "L" + std::to_string(i) + "\n";
    return text;
}

class ScreenRules : public ::testing::TestWithParam<ScreenCase> {};

// The screen is read after the exit, so it is the final one and the clean-up at the end of the run
// must not have disturbed it.
TEST_P(ScreenRules, AsTheTerminalShowsThem) {
    const ScreenCase& c = GetParam();
    // The demo takes the bytes as two hexadecimal digits each, as a key code is typed.
    PtyTerminal term(demo_run({"text", key_code(c.text)}, c.width, c.height));
    ASSERT_EQ(term.wait_exit(), exited_with(0)) << term.screen_dump();
    for (const auto& [row, text] : c.rows) {
        EXPECT_EQ(term.row(row), text) << "row " << row << "\n" << term.screen_dump();
    }
    EXPECT_EQ(term.cursor(), c.cursor) << term.screen_dump();
    EXPECT_EQ(term.bells(), c.bells);
    // The screen rules use one row less than the terminal has, in every size tried here.
    EXPECT_EQ(term.row(c.height), "") << "the last row stays blank";
}

// With height 25 the text area has 24 rows. The line end after L24 scrolls once and the one after
// L25 again, so row 1 shows L3, row 23 shows L25, and the cursor waits in column 1 of blank row
// 24.
ScreenCase scroll_case(const char* name, int width, int height) {
    // height lines with line ends on a text area of height - 1 rows: the
    // first two scroll away and the bottom row of the text area is blank.
    ScreenCase c{name, width, height, numbered_lines(height), {}, {height - 1, 1}, 0};
    for (int row = 1; row <= height - 2; ++row) c.rows.emplace_back(row, "L" + std::to_string(row + 2));
    c.rows.emplace_back(height - 1, "");
    return c;
}

// A full row does not wrap by itself: after 80 characters and a line end, "y" stands in row 2, not
// row 3. Tab goes from column 2 to column 9. In the cursor key case 1D moves left, 1F down and 1E
// up: from column 4 two steps left put X in column 2, Y goes below column 3, and Z back in row 1
// at column 4, leaving the cursor in column 5.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ScreenRules,
    ::testing::Values(
        ScreenCase{"Wrap80", 80, 25, repeat('x', 81), {{1, repeat('x', 80)}, {2, "x"}}, {2, 2}, 0},
        ScreenCase{
            "FullRowThenLineEnd80", 80, 25, repeat('x', 80) + "\ny", {{1, repeat('x', 80)}, {2, "y"}}, {2, 2}, 0},
        scroll_case("Scroll80x25", 80, 25),
        ScreenCase{"Wrap100", 100, 30, repeat('y', 101), {{1, repeat('y', 100)}, {2, "y"}}, {2, 2}, 0},
        ScreenCase{
            "FullRowThenLineEnd100", 100, 30, repeat('y', 100) + "\nz", {{1, repeat('y', 100)}, {2, "z"}}, {2, 2}, 0},
        scroll_case("Scroll100x30", 100, 30),
        ScreenCase{"Wrap40", 40, 12, repeat('w', 45), {{1, repeat('w', 40)}, {2, "wwwww"}}, {2, 6}, 0},
        scroll_case("Scroll40x12", 40, 12), ScreenCase{"BellDoesNotMove", 80, 25, "a\ab", {{1, "ab"}}, {1, 3}, 1},
        ScreenCase{"BackspaceIsASymbol", 80, 25, "a\bb", {{1, "a◘b"}}, {1, 4}, 0},
        ScreenCase{"FormFeedClears", 80, 25, "abc\ndef\fX", {{1, "X"}, {2, ""}}, {1, 2}, 0},
        ScreenCase{"TabToNextStop", 80, 25, "a\tb", {{1, "a       b"}}, {1, 10}, 0},
        ScreenCase{"HomeWithoutClearing", 80, 25, "abc\ndef\vX", {{1, "Xbc"}, {2, "def"}}, {1, 2}, 0},
        ScreenCase{"CursorKeysOfTheScreen", 80, 25, "abc\x1d\x1dX\x1fY\x1eZ", {{1, "aXcZ"}, {2, "  Y"}}, {1, 5}, 0}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(OtherSizes, ReportOnNarrowAndWideTerminals) {
    struct Case {
        std::string name;
        int width;
        int height;
        int report_rows;  // the report line is 48 characters long
    };
    // The 48 characters fit in one row of 100 columns but take 40 + 8 on the narrow terminal.
    const std::vector<Case> cases = {{"100x30", 100, 30, 1}, {"40x12", 40, 12, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PtyTerminal term(demo_run({"fail-mid", "6"}, c.width, c.height));
        // The report starts in row 3, and one blank row follows it: the key wait is in row 5 at
        // 100 columns and in row 6 at 40.
        const int wait_row = 3 + c.report_rows + 1;
        ASSERT_TRUE(term.wait_for_row(wait_row, key_wait)) << term.screen_dump();
        EXPECT_EQ(term.row(2), "Working");
        std::string report;
        // Joined without a separator, because the wrap cuts the line in the middle and the pattern
        // expects it in one piece.
        for (int row = 3; row < 3 + c.report_rows; ++row) report += term.row(row);
        EXPECT_TRUE(std::regex_match(report, report_line("Overflow"))) << term.screen_dump();
        EXPECT_EQ(term.row(wait_row - 1), "");
        EXPECT_EQ(term.press_until_exit("x"), exited_with(6)) << term.screen_dump();
    }
}

TEST(OtherSizes, LongAnswerWrapsOnANarrowTerminal) {
    PtyTerminal term(demo_run({"ask"}, 40, 12));
    ASSERT_TRUE(term.wait_for_row(2, "Name?"));
    term.type(repeat('q', 45));
    // 6 columns of prompt, 34 characters on row 2, 11 on row 3.
    ASSERT_TRUE(term.wait_for_row(3, repeat('q', 11))) << term.screen_dump();
    EXPECT_EQ(term.row(2), "Name? " + repeat('q', 34));
    EXPECT_EQ(term.cursor(), (Cursor{3, 12}));
    term.type("\r\r");
    ASSERT_EQ(term.wait_exit(), exited_with(0)) << term.screen_dump();
    // The answer is written back from row 4: the bracket and 39 characters fill the 40 columns,
    // and the other 6 and the closing bracket go to row 5.
    EXPECT_EQ(term.row(4), "[" + repeat('q', 39));
    EXPECT_EQ(term.row(5), repeat('q', 6) + "]");
}

}  // namespace
}  // namespace e2e
