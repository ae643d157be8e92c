// The console operations the programs call (writing text, placing the
// cursor) and when the screen model reaches the terminal: the frame
// interval, the bells, the prompt before a key wait, the screen before a
// report.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include <unistd.h>

#include "console/console.hpp"
#include "console/screen.hpp"
#include "console/run_end.hpp"
#include "support/read_all.hpp"
#include "support/test_console.hpp"

namespace {

using console::Console;
using test_support::TestConsole;

TEST(SetCursorRow, MovesToTheRowAndKeepsTheColumn) {
    struct Case {
        std::string name;
        std::string before;
        int row_given;
        int row;
        int col;
    };
    const std::vector<Case> cases = {
        {"row 4 keeps the column", "abc", 4, 3, 3},
        {"row 1 from below", "a\nb\nc\ndef", 1, 0, 3},
        {"the bottom row of the text area", "", 24, 23, 0},
        {"past the text area stays on its bottom row", "ab", 30, 23, 2},
        {"below row 1 stays on row 1", "ab\ncd", 0, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestConsole test("");
        console::write_text(test.console, c.before);
        console::set_cursor_row(test.console, c.row_given);
        EXPECT_EQ(test.console.screen.row, c.row);
        EXPECT_EQ(test.console.screen.col, c.col);
    }
}

TEST(ConsoleOperations, WriteThenPlaceThenWrite) {
    TestConsole test("");
    console::clear_screen(test.console);
    console::write_text_line(test.console, "Title");
    console::write_text_line(test.console, "");
    console::write_text(test.console, "Progress:");
    console::set_cursor_row(test.console, 4);
    console::write_text(test.console, " 50%");
    console::set_cursor_row(test.console, 1);
    console::write_text(test.console, "!");
    const std::vector<std::string> rows = test_support::screen_rows(test.console.screen);
    ASSERT_GE(rows.size(), 4u);
    EXPECT_EQ(rows[0], "Title        !");
    EXPECT_EQ(rows[1], "");
    EXPECT_EQ(rows[2], "Progress:");
    EXPECT_EQ(rows[3], "          50%");
}

TEST(Drawing, FlushSoonWaitsForTheFrameInterval) {
    TestConsole test("");
    test_support::capture_display(test);
    console::write_text(test.console, "a");
    const std::size_t first = test_support::display_bytes(test).size();
    EXPECT_GT(first, 0u) << "the first write draws at once";
    // The last frame's time is set rather than waited for, so that a busy
    // machine cannot stretch "right after" past the interval.
    platform::Display& display = std::get<platform::Display>(test.console.output);
    display.last_draw = platform::Clock::now() + std::chrono::hours(1);
    console::write_text(test.console, "b");
    EXPECT_EQ(test_support::display_bytes(test).size(), first) << "a second write right after waits";
    display.last_draw = platform::Clock::now() - std::chrono::hours(1);
    console::write_text(test.console, "c");
    const std::size_t later = test_support::display_bytes(test).size();
    EXPECT_GT(later, first) << "after the interval the next write draws";
    console::write_text(test.console, "d");
    console::flush(test.console);
    EXPECT_GT(test_support::display_bytes(test).size(), later) << "flush draws now";
}

TEST(Drawing, BellsAreCountedUntilDrawn) {
    TestConsole test("");
    console::write_text(test.console, "\a\a");
    console::flush(test.console);
    EXPECT_EQ(test.console.screen.beeps, 2) << "nothing is drawn without a display";
    test_support::capture_display(test);
    console::flush(test.console);
    EXPECT_EQ(test.console.screen.beeps, 0);
}

TEST(Drawing, ATeletypeRingsOneBellAFrameInterval) {
    TestConsole test("");
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    test.console.output = console::make_teletype(ends[1], 80, *test.console.glyphs);
    platform::Clock::time_point& last_bell = std::get<console::Teletype>(test.console.output).last_bell;
    console::write_text(test.console, "\a");
    console::flush(test.console);
    // A storm of refused keys right after, each sent at once as a teletype
    // is. The last bell's time is set rather than waited for, as above.
    last_bell = platform::Clock::now() + std::chrono::hours(1);
    for (int n = 0; n < 50; ++n) {
        console::write_text(test.console, "\a");
        console::flush(test.console);
    }
    last_bell = platform::Clock::now() - std::chrono::hours(1);
    console::write_text(test.console, "\a");
    console::flush(test.console);
    close(ends[1]);
    const std::string sent = test_support::read_all(ends[0]);
    close(ends[0]);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), '\a'), 2)
        << "one bell, none for the storm within the interval, one after it";
}

TEST(Drawing, ThePromptIsDrawnBeforeTheWaitForAKey) {
    TestConsole test("x\r");
    test_support::capture_display(test);
    // A fresh frame right before, so that only the flush before reading draws the prompt.
    console::flush(test.console);
    const std::size_t before = test_support::display_bytes(test).size();
    EXPECT_EQ(console::read_answer(test.console, "Prompt: "), "x");
    const std::string drawn = test_support::display_bytes(test).substr(before);
    // The blank after the colon is already blank on the terminal, so it is not sent.
    const std::size_t prompt_at = drawn.find("Prompt:");
    ASSERT_NE(prompt_at, std::string::npos) << drawn;
    EXPECT_NE(drawn.find('x', prompt_at), std::string::npos) << drawn;
}

TEST(Drawing, APasteRingsTheBellByTheFrameNotByTheKey) {
    // One read takes all of it: 255 characters fill the line, the other
    // 745 are refused.
    const std::size_t refused = 745;
    TestConsole test(std::string(255 + refused, 'a') + "\r");
    test_support::capture_display(test);
    EXPECT_EQ(console::read_answer(test.console, "Prompt: "), std::string(255, 'a'));
    const std::string drawn = test_support::display_bytes(test);
    const auto bells = static_cast<std::size_t>(std::count(drawn.begin(), drawn.end(), '\a'));
    EXPECT_GE(bells, 1u) << "refused keys beep";
    // A frame comes at most every frame interval while keys wait: a slow
    // machine may draw a few, never one per refused key.
    EXPECT_LT(bells, refused / 10);
    EXPECT_EQ(test.console.screen.beeps, 0) << "every bell rung is drawn by the Enter";
}

TEST(Drawing, AnErrorDrawsTheScreenBeforeItsReport) {
    TestConsole test("");
    test_support::capture_display(test);
    const auto outcome = test_support::run_flow(test, [](Console& c, auto) {
        console::write_text(c, "abc");
        console::write_text(c, "LATE");  // within the frame interval: not drawn yet
        console::raise_run_time_error(platform::ErrorNumber::disk_full);
    });
    EXPECT_EQ(outcome.exit_status, 61);
    EXPECT_NE(test_support::display_bytes(test).find("LATE"), std::string::npos);
}

TEST(Settle, ATeletypeAndPlainOutputBeforeAReportAndAtTheNormalEnd) {
    enum class Form : std::uint8_t { teletype_on_report_fd, teletype_elsewhere, plain };
    struct Case {
        std::string name;
        Form form;
        bool at_end;
        std::string returned;  // for standard output, before the report
        std::string sent;      // to the terminal
    };
    const std::vector<Case> cases = {
        {"a teletype leaves its line open for a report on its own descriptor", Form::teletype_on_report_fd, false, "",
         "P: ab"},
        {"a teletype ends its line for a report that goes elsewhere", Form::teletype_elsewhere, false, "", "P: ab\r\n"},
        {"a teletype ends its line at the normal end", Form::teletype_on_report_fd, true, "", "P: ab\r\n"},
        {"plain output hands over its rows before a report", Form::plain, false, "P: ab", ""},
        {"and at the normal end with a line end", Form::plain, true, "P: ab\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestConsole test("");
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        if (c.form == Form::plain) {
            test.console.output = console::PlainOutput{test.console.glyphs};
        } else {
            test.console.output = console::make_teletype(ends[1], 80, *test.console.glyphs);
        }
        if (c.form == Form::teletype_on_report_fd) test.console.report_fd = ends[1];
        console::write_text(test.console, "P: ab");
        const std::string returned =
            c.at_end ? console::finish_at_normal_end(test.console) : console::finish_before_report(test.console);
        close(ends[1]);
        EXPECT_EQ(returned, c.returned);
        EXPECT_EQ(test_support::read_all(ends[0]), c.sent);
        close(ends[0]);
    }
}

}  // namespace
