// korvalt and korvund on a terminal that cannot move its cursor (TERM=dumb):
// the dialogue goes out as it happens, as on a teletype. The bytes the
// terminal is sent are checked, and the screen they make.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "program_runs.hpp"
#include "support/report_pattern.hpp"
#include "support/scratch.hpp"

namespace e2e {
namespace {

// With TERM=dumb the program has no cursor movement to rely on, so the tests below expect plain
// text, CR, LF, BS and BEL.
const std::vector<std::string> dumb_env{"TERM=dumb", "LANG=C.UTF-8"};

// The assignment replaces the whole environment list that program_launch set up, so a variable
// these runs need has to go into dumb_env.
Launch dumb_launch(const Program& program, const std::string& directory, const std::string& file) {
    Launch launch = program_launch(program, directory, {file});
    launch.env = dumb_env;
    return launch;
}

// The bytes with CR, LF, BS, BEL and ESC escaped, for failure messages.
std::string visible(std::string_view bytes) { return ::testing::PrintToString(std::string(bytes)); }

// Nothing is typed until the terminal's output ends with the text expected before it. A question
// held back until after its answer would therefore time out in wait_for_tail instead of passing
// unnoticed.
TEST(TeletypeRun, EachQuestionShowsBeforeItsAnswerIsTyped) {
    for (const Program* program : both_programs()) {
        SCOPED_TRACE(program->name);
        ScratchDir dir;
        const std::string input = sample_bytes(1000);
        write_file(dir / "notes.txt", input);
        PtyTerminal term(dumb_launch(*program, dir.path(), "notes.txt"));

        const std::string asked_extension = program->title + "\r\n" + extension_prompt;
        ASSERT_TRUE(term.wait_for_tail(asked_extension)) << visible(term.output());
        term.type("out");
        // The echo is awaited before Enter is sent, which shows that characters appear as they are
        // typed and not only once the line is complete.
        ASSERT_TRUE(term.wait_for_tail(extension_prompt + "out")) << visible(term.output());
        term.type("\r");
        ASSERT_TRUE(term.wait_for_tail("out\r\n" + program->key_prompt)) << visible(term.output());
        term.type("0A1B");
        ASSERT_TRUE(term.wait_for_tail(program->key_prompt + "****")) << visible(term.output());
        term.type("\r");
        ASSERT_EQ(term.wait_exit(), exited_with(0)) << visible(term.output());

        const std::string timing_line = expected_timing_line(term);
        // 1000 bytes go in blocks of one chunk: a figure for each.
        const std::string figures = "**\r 25%\r 51%\r 76%\r 100%\r\n";
        // The whole output is compared, not just searched, so a redraw, an escape sequence or a
        // repeated prompt anywhere in the run fails here.
        EXPECT_EQ(term.output(),
                  asked_extension + "out\r\n" + program->key_prompt + "****\r\n" + figures + timing_line + "\r\n");
        // The rows of the drawn screen, and the shell's prompt below them.
        const std::vector<std::string> rows = {
            program->title, extension_prompt + "out", program->key_prompt + "****", " 100%", timing_line, ""};
        // Rows count from 1, hence the i + 1. Row 4 holds only the last figure: each CR goes back
        // to the first column, and the five columns of " 100%" cover both "**" and the four
        // columns of " 76%".
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(term.row(static_cast<int>(i) + 1), rows[i]) << term.screen_dump();
        }
        // Five lines, each ended by CR LF, leave the cursor at the start of row 6.
        EXPECT_EQ(term.cursor(), (Cursor{6, 1}));
        EXPECT_EQ(term.attributes(), term.attributes_at_start());
        EXPECT_TRUE(file_holds(read_file(dir / "notes.out"), transformed(input, "\x0a\x1b", program->adds)));
    }
}

TEST(TeletypeRun, FiguresGoOverEachOtherWithCarriageReturns) {
    // Several blocks, so several figures; how many depends on the block size.
    ScratchDir dir;
    // That is 3,145,728 + 1000 = 3,146,728 bytes. The test needs an input long enough for at least
    // two progress figures.
    const std::string input = sample_bytes((3u << 20) + 1000);
    write_file(dir / "big.txt", input);
    PtyTerminal term(dumb_launch(korvalt(), dir.path(), "big.txt"));
    ASSERT_TRUE(term.wait_for_tail(extension_prompt)) << visible(term.output());
    term.type("enc\r");
    ASSERT_TRUE(term.wait_for_tail(korvalt().key_prompt)) << visible(term.output());
    term.type("0A1B\r");
    ASSERT_EQ(term.wait_exit(), exited_with(0)) << visible(term.output());

    const std::string timing_line = expected_timing_line(term);
    const std::string& out = term.output();
    // The four stars echo the key 0A1B. The two on the next row are what the first figure is
    // written over, after the CR.
    const std::string echo = "****\r\n**\r";
    const std::size_t from = out.find(echo);
    const std::size_t to = out.find("\r\n" + timing_line);
    ASSERT_NE(from, std::string::npos) << visible(out);
    ASSERT_NE(to, std::string::npos) << visible(out);
    // Besides demanding at least one character of figures, this keeps the unsigned subtraction in
    // the next statement from wrapping round. It has to be an ASSERT, so that the test stops
    // before substr.
    ASSERT_LT(from + echo.size(), to) << visible(out);
    const std::string figures = out.substr(from + echo.size(), to - from - echo.size());
    // " 25%\r 51%\r 100%": each figure over the one before, rising.
    const std::regex figure(" ([0-9]+)%");
    // Starting below zero lets a first figure of 0% count as rising.
    int last = -1;
    std::size_t count = 0;
    std::size_t at = 0;
    // Splits the figures at each CR. For " 25%\r 51%\r 100%" the pieces start at 0, 5 and 10, and
    // the last one, with no CR after it, ends the loop. A CR at the very end would leave an empty
    // piece, which the pattern rejects.
    for (;;) {
        const std::size_t end = figures.find('\r', at);
        const std::string one = figures.substr(at, end == std::string::npos ? std::string::npos : end - at);
        std::smatch match;
        ASSERT_TRUE(std::regex_match(one, match, figure)) << visible(figures);
        const int value = std::stoi(match[1]);
        EXPECT_GT(value, last) << visible(figures);
        last = value;
        ++count;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    EXPECT_EQ(last, 100);
    EXPECT_GE(count, 2u) << visible(figures);
    EXPECT_EQ(term.row(4), " 100%") << term.screen_dump();
    EXPECT_EQ(term.row(5), timing_line) << term.screen_dump();
    EXPECT_TRUE(file_holds(read_file(dir / "big.enc"), transformed(input, "\x0a\x1b", true)));
}

// One editing session at the extension prompt. keys and sent run in parallel: sent[i] is exactly
// what keys[i] adds to the output, and an empty string means that the key sends nothing.
struct EditCase {
    std::string name;
    std::vector<std::string> keys;  // typed one after another, each once its echo is in
    std::vector<std::string> sent;  // what each sends after what came before
    std::string row;                // the prompt's row when the line is taken
    std::string extension;          // the answer taken
    int bells = 0;
    // Counted from 1. The title takes row 1 and the prompt row 2, unless the line is started again
    // further down: after a line filling rows 2 to 5, the new prompt is on row 6.
    int row_number = 2;
};

// Each case builds up the expected output key by key and compares it with everything sent so far,
// then takes the line with Enter and checks which output file appears.
TEST(TeletypeRun, EditingKeysActOnTheLineAtTheEndOfTheText) {
    // What a change inside the line sends first: back to the first column, then the prompt again,
    // with the edited text to follow.
    const std::string prompt_row = "\r" + extension_prompt;
    // Typing replaces characters until Insert (ESC [2~) is pressed: X after Left turns "abc" into
    // "abX", while after Home and Insert an a goes in front of "bc". When Backspace shortens "abc"
    // to "ac", one blank covers the old c and one BS returns to the end of the text.
    const std::vector<EditCase> cases = {
        {"Backspace rubs out", {"abc", "\x7f"}, {"abc", "\b \b"}, extension_prompt + "ab", "ab"},
        {"a change after Left: the line again after a CR",
         {"abc", "\x1b[D", "X"},
         {"abc", "", prompt_row + "abX"},
         extension_prompt + "abX",
         "abX"},
        {"an insert after Home",
         {"bc", "\x1b[H", "\x1b[2~", "a"},
         {"bc", "", "", prompt_row + "abc"},
         extension_prompt + "abc",
         "abc"},
        {"Backspace inside: blanks over the old end, then back",
         {"abc", "\x1b[D", "\x7f"},
         {"abc", "", prompt_row + "ac \b"},
         extension_prompt + "ac",
         "ac"},
        {"Esc erases the line", {"abc", "\x1b", "d"}, {"abc", "\b \b\b \b\b \b", "d"}, extension_prompt + "d", "d"},
        {"Right at the end adds a blank", {"a", "\x1b[C", "b"}, {"a", " ", "b"}, extension_prompt + "a b", "a b"},
        // The line of 255 runs over four rows, which neither BS nor CR can
        // get back over: Esc starts the line again below.
        {"a 256th character rings the bell; Esc then shows the line again below",
         {std::string(255, 'x'), "y", "\x1b", "e"},
         {std::string(255, 'x'), "\a", "\r\n" + extension_prompt, "e"},
         extension_prompt + "e",
         "e",
         1,
         6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        // The input must not be empty: an empty one ends in the Overflow report and status 6, not
        // in the status 0 expected below.
        write_file(dir / "notes.txt", "some text");
        PtyTerminal term(dumb_launch(korvalt(), dir.path(), "notes.txt"));
        ASSERT_TRUE(term.wait_for_tail(extension_prompt)) << visible(term.output());
        std::string expected = term.output();
        ASSERT_EQ(c.keys.size(), c.sent.size());
        for (std::size_t i = 0; i < c.keys.size(); ++i) {
            term.type(c.keys[i]);
            expected += c.sent[i];
            // For a key that sends nothing this holds at once. Bytes it sends late still fail the
            // case, because expected keeps growing and the next comparison covers them too.
            ASSERT_TRUE(term.wait_until([&] { return term.output() == expected; }))
                << "after key " << i << ": " << visible(term.output()) << "\nnot " << visible(expected);
        }
        EXPECT_EQ(term.bells(), c.bells);
        // Checked before Enter, while the edited line is still the current one.
        EXPECT_EQ(term.row(c.row_number), c.row) << term.screen_dump();
        term.type("\r");
        ASSERT_TRUE(term.wait_for_tail(korvalt().key_prompt)) << visible(term.output());
        term.type("0A\r");
        ASSERT_EQ(term.wait_exit(), exited_with(0)) << visible(term.output());
        // The file's name shows which answer was taken: "a b" must give "notes.a b".
        EXPECT_TRUE(read_file(dir / ("notes." + c.extension)).has_value()) << "the answer taken";
    }
}

// A run that ends in a report or a break. tails[i] must end the output before keys[i] is typed, so
// both lists need the same length.
struct TeletypeFailureCase {
    std::string name;
    std::string file;
    std::string contents;
    std::vector<std::string> keys;  // typed once the terminal was sent the tail before
    std::vector<std::string> tails;
    // A piece of a regular expression, so literal stars are escaped here, while the rows below are
    // plain text.
    std::string ending;             // sent before the key wait
    std::vector<std::string> rows;  // the rows above the report or "*Break*"'s row
    int status;
};

TEST(TeletypeRun, TheReportFollowsTheDialogueWhereTheScreenHasIt) {
    const Program& p = korvalt();
    const std::string report = report_pattern("Overflow", p.module_field);
    // In the first case the CR after "**" belongs to the figure, and the CR LF after it ends that
    // row, so "**" stays visible. In the second, Left sends nothing, so "enc" is still the tail
    // when Ctrl-C is typed.
    const std::vector<TeletypeFailureCase> cases = {
        // The cursor went back to the echo's row for a figure that never came.
        {"an empty input: Overflow below the key echo",
         "empty.txt",
         "",
         {"enc\r", "0A1B\r"},
         {extension_prompt, p.key_prompt},
         "\\*\\*\r\r\n" + report + "\r\n",
         {p.title, extension_prompt + "enc", p.key_prompt + "****", "**"},
         6},
        {"Ctrl-C after Left: *Break* right after the last typed character",
         "notes.txt",
         "text",
         {"enc", "\x1b[D", "\x03"},
         {extension_prompt, "enc", "enc"},
         "enc\\*Break\\*",
         {p.title, extension_prompt + "enc*Break*"},
         130},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        write_file(dir / c.file, c.contents);
        PtyTerminal term(dumb_launch(p, dir.path(), c.file));
        ASSERT_EQ(c.keys.size(), c.tails.size());
        for (std::size_t i = 0; i < c.keys.size(); ++i) {
            ASSERT_TRUE(term.wait_for_tail(c.tails[i])) << visible(term.output());
            term.type(c.keys[i]);
        }
        ASSERT_TRUE(term.wait_for_tail("\r\n" + key_wait_text)) << visible(term.output());
        // The key presses further down add to the terminal's output, so the text as it stands at
        // the key wait is kept here.
        const std::string out = term.output();
        // The closing $ requires the key wait to be the last thing sent so far.
        EXPECT_TRUE(std::regex_search(out, std::regex(c.ending + "\r\n" + key_wait_text + "$"))) << visible(out);
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            EXPECT_EQ(term.row(static_cast<int>(i) + 1), c.rows[i]) << term.screen_dump();
        }
        EXPECT_EQ(term.press_until_exit("x"), exited_with(c.status)) << visible(term.output());
        // Only a line end may follow the key wait text, so the x that was pressed must not be
        // echoed.
        EXPECT_TRUE(term.output().ends_with(key_wait_text + "\r\n")) << visible(term.output());
        EXPECT_EQ(term.output().find('\x1b'), std::string::npos) << visible(term.output());
    }
}

// Only descriptor 1 goes to the file; standard input and standard error stay on the terminal,
// where the questions are still asked and answered.
TEST(TeletypeRun, WithStandardOutputRedirectedTheDialogueStaysOnTheTerminal) {
    ScratchDir dir;
    write_file(dir / "empty.txt", "");
    Launch launch = dumb_launch(korvalt(), dir.path(), "empty.txt");
    launch.stdout_file = dir / "out.txt";
    PtyTerminal term(launch);
    ASSERT_TRUE(term.wait_for_tail(extension_prompt)) << visible(term.output());
    term.type("enc\r");
    ASSERT_TRUE(term.wait_for_tail(korvalt().key_prompt)) << visible(term.output());
    term.type("0A1B\r");
    // No key is typed after the dialogue, so a program that waited for one would run into the
    // timeout here.
    ASSERT_EQ(term.wait_exit(), exited_with(6)) << visible(term.output());
    // No key wait: the report is in the file, and the terminal's line ends.
    EXPECT_EQ(term.output(),
              korvalt().title + "\r\n" + extension_prompt + "enc\r\n" + korvalt().key_prompt + "****\r\n**\r\n");
    const std::optional<std::string> report = read_file(dir / "out.txt");
    ASSERT_TRUE(report.has_value());
    // regex_match covers the whole file: a newline, the report and a newline, with none of the
    // dialogue.
    EXPECT_TRUE(std::regex_match(*report, std::regex("\n" + report_pattern("Overflow", korvalt().module_field) + "\n")))
        << visible(*report);
}

}  // namespace
}  // namespace e2e
