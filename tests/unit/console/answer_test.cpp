// The answer rule on typed lines (blanks dropped, quotes kept, a comma or
// text after the closing quote refused), and read_answer on the test
// console: the prompt, the line, "Redo from start" and the question again.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "console/answer.hpp"
#include "console/console.hpp"
#include "support/test_console.hpp"

namespace {

// Calls the rule directly on one line, without a console. The comparison is between optionals, so
// an accepted empty answer ("") and a refused line (nullopt) are different results and cannot pass
// for each other.
TEST(AnswerRule, TakesOrRefusesTheLine) {
    struct Case {
        std::string name;
        std::string line;
        std::optional<std::string> answer;
    };
    // Blanks are dropped only outside quotes: two blanks, then " a, b " in quotes, then two blanks
    // gives " a, b " with its inner blanks and comma. Without a closing quote nothing marks where
    // the text stops, so the trailing blank of "rest, of it " stays too.
    const std::vector<Case> cases = {
        {"blanks around are removed, case is kept", "  txt  ", "txt"},
        {"blanks inside remain", " two words ", "two words"},
        {"an empty line is an empty answer", "", ""},
        {"blanks only are an empty answer", "     ", ""},
        {"a comma after the answer is refused", "a,b", std::nullopt},
        {"a trailing comma is refused", "abc,", std::nullopt},
        {"a comma alone is refused", ",", std::nullopt},
        {"quotes keep blanks and commas", "  \" a, b \"  ", " a, b "},
        {"an unclosed quote runs to the end", "\"rest, of it ", "rest, of it "},
        {"an empty quoted answer", "\"\"", ""},
        {"text after a closing quote is refused", "\"abc\"d", std::nullopt},
        {"a comma after a closing quote is refused", "\"abc\",", std::nullopt},
        {"a quote inside unquoted text is kept", "ab\"c", "ab\"c"},
        {"bytes above 127 are characters", " \xe9t\xe9 ", "\xe9t\xe9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(console::take_answer(c.line), c.answer);
    }
}

// One dialogue: the keys typed, including any refused lines and their Enters, and the screen and
// cursor expected once the answer is returned.
struct ReadCase {
    std::string name;
    std::string keys;
    std::string prompt;
    console::Echo echo = console::Echo::shown;
    std::string answer;
    std::vector<std::string> rows;  // the text area from the top; the rest blank
    // Cursor position after the last Enter, counted from 0: an answer typed on the top row leaves
    // it at row 1, column 0.
    int row = 0;
    int col = 0;
};

TEST(ReadAnswer, Dialogue) {
    const std::string a80(80, 'a');
    // Expected rows follow from an 80-column line. The prompt "P: " takes 3 columns, so 77 of the
    // 85 characters fit beside it and 8 go on the next row. A refusal uses three rows before the
    // question returns: the line on row 0, a blank row 1, the message on row 2, the question on
    // row 3, and so the cursor ends on row 4.
    const std::vector<ReadCase> cases = {
        {"an answer and its line end", "txt\r", "Ext? ", console::Echo::shown, "txt", {"Ext? txt"}, 1, 0},
        {"blanks around the answer", "  txt  \r", "Ext? ", console::Echo::shown, "txt", {"Ext?   txt"}, 1, 0},
        {"an empty answer", "\r", "Ext? ", console::Echo::shown, "", {"Ext?"}, 1, 0},
        {"a refused line asks again below an empty row",
         "a,b\rtxt\r",
         "Ext? ",
         console::Echo::shown,
         "txt",
         {"Ext? a,b", "", "Redo from start", "Ext? txt"},
         4,
         0},
        {"with an empty prompt the user types at column 1",
         "a,b\rxy\r",
         "",
         console::Echo::shown,
         "xy",
         {"a,b", "", "Redo from start", "xy"},
         4,
         0},
        {"refused twice",
         "a,\r\"x\"y\rok\r",
         "P:",
         console::Echo::shown,
         "ok",
         {"P:a,", "", "Redo from start", "P:\"x\"y", "", "Redo from start", "P:ok"},
         7,
         0},
        {"masked echo", "secret\r", "Key: ", console::Echo::masked, "secret", {"Key: ******"}, 1, 0},
        {"the whole line is taken wherever the cursor stands",
         "abc\x1d\x1d\r",
         "",
         console::Echo::shown,
         "abc",
         {"abc"},
         1,
         0},
        {"editing with the control characters", "abc\x1d\x12X\r", "", console::Echo::shown, "abXc", {"abXc"}, 1, 0},
        {"a CR LF pair is one Enter", "one\r\ntwo\r", "", console::Echo::shown, "one", {"one"}, 1, 0},
        {"a line longer than the row continues below",
         std::string(85, 'b') + "\r",
         "P: ",
         console::Echo::shown,
         std::string(85, 'b'),
         {"P: " + std::string(77, 'b'), std::string(8, 'b')},
         2,
         0},
        {"a prompt filling the row starts the line below", "x\r", a80, console::Echo::shown, "x", {a80, "x"}, 2, 0},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TestConsole test(c.keys);
        // An optional without a value never equals a string, so a read that ends without an answer
        // fails here, even where the expected answer is empty.
        const std::optional<std::string> answer = console::read_answer(test.console, c.prompt, c.echo);
        EXPECT_EQ(answer, c.answer);
        const std::vector<std::string> rows = test_support::screen_rows(test.console.screen);
        // Stops the case if the row count differs, since the loop below runs over the rows
        // returned and would silently skip expected rows missing from a shorter list.
        ASSERT_EQ(rows.size(), 25u);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // Rows after the listed ones must be blank, so stray text anywhere on the screen fails
            // the case. Trailing blanks are not part of a row: the prompt "Ext? " with an empty
            // answer reads back as "Ext?".
            const std::string expected = i < c.rows.size() ? c.rows[i] : "";
            EXPECT_EQ(rows[i], expected) << "row " << i;
        }
        EXPECT_EQ(test.console.screen.row, c.row);
        EXPECT_EQ(test.console.screen.col, c.col);
        EXPECT_EQ(test_support::report_of(test), "");
    }
}

// The first call must stop at its own Enter and leave "second" for the next call, whose prompt
// then starts on the row below.
TEST(ReadAnswer, NextAnswerReadsOnFromTheSameKeys) {
    test_support::TestConsole test("first\rsecond\r");
    EXPECT_EQ(console::read_answer(test.console, "1: "), "first");
    EXPECT_EQ(console::read_answer(test.console, "2: "), "second");
    const std::vector<std::string> rows = test_support::screen_rows(test.console.screen);
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[0], "1: first");
    EXPECT_EQ(rows[1], "2: second");
}

// A line holds at most 255 characters. The 256th is refused with one beep, and the Enter after it
// still ends the line with the first 255 intact.
TEST(ReadAnswer, A256thCharacterBeepsAndIsNotTaken) {
    test_support::TestConsole test(std::string(256, 'c') + "\r");
    EXPECT_EQ(console::read_answer(test.console, ""), std::string(255, 'c'));
    // Nothing draws in the test console, so the bell is still counted.
    EXPECT_EQ(test.console.screen.beeps, 1);
}

}  // namespace
