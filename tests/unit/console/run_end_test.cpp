// The ends of a run: the message table, the report's exact bytes and its
// address, each end through run_on_console with its status, key wait and
// plain-mode rows, a standard output that takes nothing, a start-up without memory that ends before the terminal
// is touched, and the console made from the terminal set-up.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <regex>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "console/report.hpp"
#include "console/run.hpp"
#include "console/screen.hpp"
#include "console/start_up.hpp"
#include "platform/key_input.hpp"
#include "support/report_pattern.hpp"
#include "support/test_console.hpp"

namespace {

using console::Console;
using test_support::RunOutcome;
using test_support::TestConsole;

// Checks the texts together with numbers that have none. 0, 1, 53, 255 and -6 must all fall back
// to the same "Unprintable error" instead of giving an empty text or that of a neighbouring
// number.
TEST(ErrorText, EveryNumberOfTheTable) {
    struct Case {
        int number;
        std::string text;
    };
    const std::vector<Case> cases = {
        {5, "Illegal function call"},
        {6, "Overflow"},
        {7, "Out of memory"},
        {11, "Division by zero"},
        {24, "Device timeout"},
        {25, "Device fault"},
        {27, "Out of paper"},
        {52, "Bad file name or number"},
        {57, "Device I/O error"},
        {61, "Disk full"},
        {64, "Bad file name"},
        {67, "Too many files"},
        {68, "Device unavailable"},
        {70, "Permission denied"},
        {71, "Disk not ready"},
        {72, "Disk-media error"},
        {73, "Advanced feature unavailable"},
        {75, "Path/File access error"},
        {76, "Path not found"},
        {80, "Wrong key for interrupted pass"},
        {81, "Interrupted pass: finish it in place"},
        {82, "Interrupted pass cannot be settled"},
        {0, "Unprintable error"},
        {1, "Unprintable error"},
        {53, "Unprintable error"},
        {255, "Unprintable error"},
        {-6, "Unprintable error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        // The cast allows numbers that have no named constant, which the fallback needs.
        EXPECT_EQ(console::error_text(static_cast<platform::ErrorNumber>(c.number)), c.text);
    }
}

// The report is compared byte for byte, including the CR LF before and after it, so a change in
// spacing, letter case or line ends fails here.
TEST(ReportText, ExactBytes) {
    struct Case {
        std::string name;
        int number;
        // Eight characters, padded with a blank. That blank and the one before "at" together make
        // the two blanks in the expected bytes.
        std::string module;
        // Two 16-bit numbers, each printed as four capital hexadecimal digits with its leading
        // zeros: {0, 9} gives 0000:0009.
        console::FailureAddress address;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"korvund, two blanks before at",
         61,
         "KORVUND ",
         {0x1A2B, 0x00F0},
         "\r\nDisk full in module KORVUND  at address 1A2B:00F0\r\n"},
        {"korvalt, two blanks before at",
         6,
         "KORVALT ",
         {0xABCD, 0xEF01},
         "\r\nOverflow in module KORVALT  at address ABCD:EF01\r\n"},
        {"leading zeros kept",
         52,
         "KORVALT ",
         {0, 9},
         "\r\nBad file name or number in module KORVALT  at address 0000:0009\r\n"},
        {"a number without text",
         200,
         "KORVUND ",
         {0xFFFF, 0x1000},
         "\r\nUnprintable error in module KORVUND  at address FFFF:1000\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(console::report_text(static_cast<platform::ErrorNumber>(c.number), c.module, c.address), c.bytes);
    }
}

// A default argument is evaluated where the function is called, so `where` is the caller's place
// and not this line. Calling current() in the body would give the same address for each call.
console::FailureAddress address_here(std::source_location where = std::source_location::current()) {
    return console::failure_address(where);
}

// An address depends on the place in the source alone: the same place gives the same address
// again, and another place in this function changes the offset but not the segment.
TEST(FailureAddress, FixedByThePlace) {
    const console::FailureAddress first = address_here();
    const console::FailureAddress second = address_here();
    std::vector<console::FailureAddress> same;
    // The loop runs one and the same call twice. Two calls written out would be two places and
    // would prove nothing about repetition.
    for (int i = 0; i < 2; ++i) {
        same.push_back(address_here());
    }
    ASSERT_EQ(same.size(), 2u);
    EXPECT_EQ(same[0].offset, same[1].offset);
    EXPECT_EQ(same[0].segment, same[1].segment);
    // These two calls stand on different lines, so their offsets must differ. They share file and
    // function, and the segment stays the same.
    EXPECT_NE(first.offset, second.offset);
    EXPECT_EQ(first.segment, second.segment);
}

// The report of a run-time error up to the address, and the address as
// eight hexadecimal digits.
const std::regex report_pattern("\r\n" + test_support::report_pattern("(.*)", "(.{8})") + "\r\n");

// Runs each flow to its end and checks the exit status, the report and the final cursor. The
// status is 0 for a normal end, the error's number for a run-time error, 130 for a break and 255
// for an exception of another kind.
TEST(Ends, ThroughRunOnConsole) {
    struct Case {
        std::string name;
        // Bytes typed at the console. Once they are used up the input is at its end, which counts
        // as a break if the flow still asks for an answer.
        std::string keys;
        test_support::BufferFlow flow;
        int exit_status;
        std::string report;        // exact, unless `report_error` is set
        std::string report_error;  // the error text of a report that must match report_pattern
        // Cursor on the console's screen after the run. It also shows how far the flow came, since
        // text written after the end would have moved it.
        int cursor_row;
        int cursor_col;
    };
    // In the case with two moves to the left, "Ext: " takes 5 cells and "abc" takes the cursor to
    // column 8. The two \x1d bring it back to 6, yet 8 is expected: a break leaves the cursor
    // after the typed text, not at the edit position.
    const std::vector<Case> cases = {
        {"a flow that returns ends normally", "", [](Console& c, auto) { console::write_text(c, "done"); }, 0, "", "",
         0, 4},
        {"end_run ends normally and nothing after it runs", "",
         [](Console& c, auto) {
             console::write_text(c, "done");
             // Control leaves the flow here. Column 4, just after "done", proves that the " more"
             // below was not written.
             console::end_run();
             console::write_text(c, " more");
         },
         0, "", "", 0, 4},
        {"a run-time error gives its number and report", "",
         [](Console& c, auto) {
             console::write_text_line(c, "working");
             // The line written before has put the cursor at row 1, column 0. It must still be
             // there at the end, so "after" may not appear.
             console::raise_run_time_error(platform::ErrorNumber::disk_full);
             console::write_text(c, "after");
         },
         61, "", "Disk full", 1, 0},
        {"a number without text", "", [](Console&, auto) { console::raise_run_time_error(platform::ErrorNumber{200}); },
         200, "", "Unprintable error", 0, 0},
        {"the break key after moving left", "abc\x1d\x1d\x03",
         [](Console& c, auto) {
             test_support::answer_or_break(c, "Ext: ");
             console::write_text(c, "after");
         },
         130, "*Break*", "", 0, 8},
        {"the break key on an empty line", "\x03", [](Console& c, auto) { test_support::answer_or_break(c, "Ext: "); },
         130, "*Break*", "", 0, 5},
        {"the end of input is a break", "ab", [](Console& c, auto) { test_support::answer_or_break(c, "Ext: "); }, 130,
         "*Break*", "", 0, 7},
        {"the end of input after an answer", "ab\r",
         [](Console& c, auto) {
             test_support::answer_or_break(c, "1: ");
             // The first answer is complete and takes the cursor to the next row. This prompt
             // finds no more input, so the run ends as a break at row 1, column 3, after "2: ".
             test_support::answer_or_break(c, "2: ");
         },
         130, "*Break*", "", 1, 3},
        {"a lack of memory is error 7", "", [](Console&, auto) -> void { throw std::bad_alloc(); }, 7, "",
         "Out of memory", 0, 0},
        {"any other exception has no text", "", [](Console&, auto) -> void { throw std::runtime_error("x"); }, 255, "",
         "Unprintable error", 0, 0},
        {"an end the flow catches is not shown; the one that reaches the run is", "",
         [](Console&, auto) {
             // The first end is caught inside the flow, so it must leave no trace: status 61 and a
             // single "Disk full" report come from the second, which reaches the run.
             try {
                 console::raise_run_time_error(platform::ErrorNumber::device_io_error);
             } catch (const console::RunEnd&) {
                 console::raise_run_time_error(platform::ErrorNumber::disk_full);
             }
         },
         61, "", "Disk full", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A console of its own for each case, with a fresh screen and its own keys.
        TestConsole test(c.keys);
        const RunOutcome outcome = test_support::run_flow(test, c.flow, "KORVUND ");
        EXPECT_EQ(outcome.exit_status, c.exit_status);
        // Reports of errors carry the address of the place that raised them, which changes when
        // this file is edited. They are matched against the pattern, while *Break* and an empty
        // report are compared exactly.
        if (c.report_error.empty()) {
            EXPECT_EQ(outcome.report, c.report);
        } else {
            std::smatch match;
            // The whole report has to match, so a second report or stray text around it fails.
            // Stopping here also keeps the checks below from reading groups that were not set.
            ASSERT_TRUE(std::regex_match(outcome.report, match, report_pattern)) << outcome.report;
            EXPECT_EQ(match[1].str(), c.report_error);
            // The module's trailing blank belongs to its eight characters and must come through.
            EXPECT_EQ(match[2].str(), "KORVUND ");
        }
        // The report goes out separately and is not put on the screen, so the cursor stays where
        // the flow left it: at 0, 0 for a flow that wrote nothing.
        EXPECT_EQ(test.console.screen.row, c.cursor_row);
        EXPECT_EQ(test.console.screen.col, c.cursor_col);
    }
}

// The cursor stands inside the typed text when the break comes, and the characters to its right
// must not be lost.
TEST(Ends, BreakLeavesTheTypedTextOnTheScreen) {
    TestConsole test("abc\x1d\x1d\x03");
    test_support::run_flow(test, [](Console& c, auto) { test_support::answer_or_break(c, "Ext: "); });
    const std::vector<std::string> rows = test_support::screen_rows(test.console.screen);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], "Ext: abc");
}

// In plain mode nothing is drawn while the flow runs; the rows on the screen are written at its
// end, ahead of the report. The cases fix which rows are written and where line ends go.
TEST(Ends, PlainModeWritesTheRowsFirst) {
    struct Case {
        std::string name;
        bool on_terminal;  // standard output is a terminal, else a pipe or a file
        std::string keys;
        test_support::BufferFlow flow;
        std::string report_start;  // what stands before the report, or the whole output
        // True compares the complete output. False compares only its start, because the address
        // that follows depends on where the error was raised.
        bool whole;
    };
    // Writes three rows and then moves the cursor back up among them before the error. The report
    // must still come after "below", so the output may not stop at the cursor's row.
    const auto figure_row_then_overflow = [](Console& c, auto) {
        console::write_text_line(c, "Title");
        console::write_text_line(c, "**");
        console::write_text_line(c, "below");
        console::set_cursor_row(c, 2);
        console::raise_run_time_error(platform::ErrorNumber::overflow);
    };
    const std::vector<Case> cases = {
        {"the rows before a report", false, "",
         [](Console& c, auto) {
             console::write_text(c, "Hello\nWor");
             // "Wor" is an open row, with the cursor still behind it. One line end closes it and
             // the report starts on the next line, without the blank line that the case below
             // expects.
             console::raise_run_time_error(platform::ErrorNumber::overflow);
         },
         "Hello\nWor\nOverflow in module KORVTEST at address ", false},
        {"a blank cursor row stays a blank line", false, "",
         [](Console& c, auto) {
             console::write_text_line(c, "Hello");
             // The cursor is on an empty row after "Hello". That row counts as written, so two
             // line ends stand before the report.
             console::raise_run_time_error(platform::ErrorNumber::overflow);
         },
         "Hello\n\nOverflow in module KORVTEST at address ", false},
        {"the cursor's row and the rows below it whole", false, "", figure_row_then_overflow,
         "Title\n**\nbelow\nOverflow in module KORVTEST at address ", false},
        {"on a terminal each line ends in CR LF", true, "", figure_row_then_overflow,
         "Title\r\n**\r\nbelow\r\nOverflow in module KORVTEST at address ", false},
        {"the rows before *Break*, which ends its line", false, "ab\x03",
         [](Console& c, auto) { test_support::answer_or_break(c, "Ext: "); }, "Ext: ab*Break*\n", true},
        {"on a terminal *Break* is left open", true, "ab\x03",
         [](Console& c, auto) { test_support::answer_or_break(c, "Ext: "); }, "Ext: ab*Break*", true},
        {"*Break* after a prompt that filled its row starts the next", false, "\x03",
         [](Console& c, auto) { test_support::answer_or_break(c, std::string(80, 'p')); },
         std::string(80, 'p') + "\n*Break*\n", true},
        {"a normal end closes the open row", false, "", [](Console& c, auto) { console::write_text(c, "Hello\nWor"); },
         "Hello\nWor\n", true},
        {"a normal end in column 1 adds nothing", false, "",
         [](Console& c, auto) { console::write_text_line(c, "Hello"); }, "Hello\n", true},
        {"a normal end shows the rows below the cursor", false, "",
         [](Console& c, auto) {
             console::write_text_line(c, "one");
             console::write_text_line(c, "two");
             // Moves the cursor above rows already written; a normal end must show them all the
             // same.
             console::set_cursor_row(c, 1);
         },
         "one\ntwo\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestConsole test(c.keys);
        // Replaces the test console's output before the run starts, keeping the glyphs the console
        // already has.
        test.console.output = console::PlainOutput{test.console.glyphs};
        // Decides the line ends: CR LF on a terminal, LF alone into a pipe or a file.
        test.console.report_on_terminal = c.on_terminal;
        const RunOutcome outcome = test_support::run_flow(test, c.flow);
        if (c.whole) {
            EXPECT_EQ(outcome.report, c.report_start);
        } else {
            // substr takes at most what is there, so a report that is too short fails the
            // comparison instead of throwing.
            EXPECT_EQ(outcome.report.substr(0, c.report_start.size()), c.report_start);
            const std::string line_end = c.on_terminal ? "\r\n" : "\n";
            // Ending in "\r\n" would also be true of "\r\r\n", so a doubled CR, from adding one to
            // a line end that already has it, is ruled out separately.
            EXPECT_TRUE(outcome.report.ends_with(line_end) && !outcome.report.ends_with("\r\r\n")) << outcome.report;
            if (!c.on_terminal) {
                // Looks through the whole output, as a CR in the middle would not show in the
                // check of its end.
                EXPECT_EQ(outcome.report.find('\r'), std::string::npos) << outcome.report;
            }
        }
    }
}

// The key wait needs both streams unredirected and an end that is an error or a break. Each of the
// last three cases takes away one of these conditions.
TEST(Ends, KeyWaitOnlyWhenNothingIsRedirected) {
    // The message begins with its own line end. After an error the report has already closed its
    // line, so a blank line results; after *Break*, which is left open, the same bytes merely end
    // that line.
    const std::string wait = "\r\nHit any key to return to system\r\n";
    struct Case {
        std::string name;
        bool stdin_redirected;
        bool stdout_redirected;
        test_support::BufferFlow flow;
        std::string keys;
        // Only the tail is given, since the text before it contains an address in the error cases.
        std::string report_end;
    };
    const auto error = [](Console&, auto) { console::raise_run_time_error(platform::ErrorNumber::disk_full); };
    const auto answer = [](Console& c, auto) { test_support::answer_or_break(c, "Ext: "); };
    const std::vector<Case> cases = {
        {"after an error", false, false, error, "", "\r\n" + wait},
        {"after a break its line end ends *Break*", false, false, answer, "\x03", "*Break*" + wait},
        {"not with standard input redirected", true, false, error, "", "\r\n"},
        {"not with standard output redirected", false, true, error, "", "\r\n"},
        {"not after a normal end", false, false, [](Console&, auto) {}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestConsole test(c.keys);
        test.console.stdin_redirected = c.stdin_redirected;
        test.console.stdout_redirected = c.stdout_redirected;
        const RunOutcome outcome = test_support::run_flow(test, c.flow);
        // Without this check a shorter report would make the subtraction below wrap round to a
        // huge position, and substr would throw.
        ASSERT_GE(outcome.report.size(), c.report_end.size());
        EXPECT_EQ(outcome.report.substr(outcome.report.size() - c.report_end.size()), c.report_end);
        // A matching tail does not prove that the message is absent: "\r\n" could follow it, and
        // an empty tail matches anything. These cases therefore search the whole report.
        if (c.report_end.find("Hit any key") == std::string::npos) {
            EXPECT_EQ(outcome.report.find("Hit any key"), std::string::npos);
        }
    }
}

// Uses the same three kinds of end with an output on which each write fails, and looks only at the
// exit status.
TEST(Ends, StandardOutputThatTakesNothing) {
    // A normal end whose rows could not be shown is no success; an error or
    // a break keeps its own status.
    struct Case {
        std::string name;
        std::string keys;
        test_support::BufferFlow flow;
        int exit_status;
    };
    const std::vector<Case> cases = {
        {"a normal end", "", [](Console& c, auto) { console::write_text_line(c, "done"); },
         console::output_lost_exit_status},
        {"a run-time error", "",
         [](Console&, auto) { console::raise_run_time_error(platform::ErrorNumber::disk_full); }, 61},
        {"the break key", "\x03", [](Console& c, auto) { test_support::answer_or_break(c, "Ext: "); },
         console::break_exit_status},
    };
    // /dev/full is a Linux device that can be opened for writing but answers each write with "no
    // space left", which gives a failing output without filling a disk.
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    // Systems without the device skip the test rather than fail it.
    if (full < 0) GTEST_SKIP() << "no /dev/full here";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestConsole test(c.keys);
        test.console.output = console::PlainOutput{test.console.glyphs};
        // Sends the run's output to the full device in place of the descriptor the test console
        // came with.
        test.console.report_fd = full;
        std::vector<std::uint8_t> buffer(256);
        // The flow also takes a buffer, so a small lambda hands it the one made above. It stays
        // valid because the run is over before the buffer goes out of scope.
        EXPECT_EQ(console::run_on_console(test.console, "KORVTEST", [&](Console& run) { c.flow(run, buffer); }),
                  c.exit_status);
    }
    ::close(full);
    // What the runs before lost is theirs alone.
    TestConsole next("");
    next.console.output = console::PlainOutput{next.console.glyphs};
    // The same flow that failed on the full device must return 0 on a working console; a lost
    // write may not be remembered from one run to the next.
    EXPECT_EQ(test_support::run_flow(next, cases[0].flow).exit_status, 0);
}

// report_fatal needs no console: it writes to standard output itself and returns the status to
// exit with.
TEST(Ends, FatalConditionGoesToStandardOutput) {
    testing::internal::CaptureStdout();
    const int status = console::report_fatal("Out of memory");
    // Fetching the text also ends the capture, so it comes before the checks, whose own messages
    // would otherwise go into the captured file.
    const std::string written = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, console::fatal_exit_status);
    // Captured into a file: line ends without CR.
    EXPECT_EQ(written, "\nOut of memory\n");
}

// Two failing runs in a row with different errors. If the first left its end behind, the second
// would show status 5 or the wrong text.
TEST(Ends, EachRunStartsWithNoPendingEnd) {
    TestConsole first("");
    EXPECT_EQ(
        test_support::run_flow(
            first, [](Console&, auto) { console::raise_run_time_error(platform::ErrorNumber::illegal_function_call); })
            .exit_status,
        5);
    TestConsole second("");
    const RunOutcome outcome = test_support::run_flow(
        second, [](Console&, auto) { console::raise_run_time_error(platform::ErrorNumber::bad_file_name); });
    EXPECT_EQ(outcome.exit_status, 64);
    // The word "in" after the text matters: error 52 reads "Bad file name or number in", so a
    // search for "Bad file name" alone would accept it too.
    EXPECT_NE(outcome.report.find("Bad file name in"), std::string::npos);
}

// The output a console has, with its descriptor.
std::string output_of(const Console& console) {
    // get_if gives a null pointer when the variant holds another type, so the tests go from one
    // kind of output to the next and end at "plain".
    if (const auto* display = std::get_if<platform::Display>(&console.output))
        return "drawn on " + std::to_string(display->fd);
    if (const auto* teletype = std::get_if<console::Teletype>(&console.output))
        return "teletype on " + std::to_string(teletype->fd);
    return "plain";
}

// Builds a console from each set-up and checks which kind of output it gets, on which descriptor,
// and whether the screen has the terminal's size.
TEST(MakeConsole, FromTheTerminalSetup) {
    struct Case {
        std::string name;
        platform::TerminalSetup setup;
        std::string output;
        // -1 means that no cursor sequences are sent. A teletype has this value too, although it
        // does have a descriptor to write on.
        int drawn_fd;  // where cursor sequences go, at the end too
    };
    // The base that other set-ups copy. Each copy takes the fields as they stand at that point, so
    // a field set after the copies were made would not reach them.
    platform::TerminalSetup tty;
    tty.input_is_terminal = true;
    tty.display_fd = 1;
    tty.width = 100;
    tty.height = 30;
    platform::TerminalSetup to_file = tty;
    // The test opens nothing under this number; 5 merely has to differ from standard output so
    // that the checks can tell the two apart.
    to_file.display_fd = 5;
    to_file.display_owned = true;
    to_file.stdout_redirected = true;
    // Keeps the default display and size, so this case also checks what a console is like when no
    // terminal was found.
    platform::TerminalSetup no_terminal;
    no_terminal.stdin_redirected = true;
    no_terminal.stdout_redirected = true;
    platform::TerminalSetup dumb = tty;
    dumb.teletype = true;
    // Copied from to_file and not from tty, which keeps descriptor 5 and the redirected standard
    // output.
    platform::TerminalSetup dumb_tty = to_file;
    dumb_tty.teletype = true;
    const std::vector<Case> cases = {
        {"a terminal on standard output", tty, "drawn on 1", 1},
        {"standard output to a file, the screen on /dev/tty", to_file, "drawn on 5", 5},
        {"no terminal at all", no_terminal, "plain", -1},
        {"a dumb terminal on standard output", dumb, "teletype on 1", -1},
        {"standard output to a file, a dumb /dev/tty", dumb_tty, "teletype on 5", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Console console = console::make_console(c.setup);
        EXPECT_EQ(output_of(console), c.output);
        EXPECT_EQ(console::drawn_fd(console), c.drawn_fd);
        EXPECT_EQ(console.input.terminal, c.setup.input_is_terminal);
        // The screen is the terminal's size: text wraps at its width, and
        // the text area is every row but its last.
        console::put_text(console.screen, std::string(static_cast<std::size_t>(c.setup.width) + 1, 'a'));
        // One character more than the width was written. At width 100, the first 100 fill row 0
        // and the last stands in row 1, leaving the cursor in column 1.
        EXPECT_EQ(console.screen.row, 1);
        EXPECT_EQ(console.screen.col, 1);
        // Rows count from 0 and the last one is outside the text area: a height of 30 has rows 0
        // to 29, and the text area ends at 28.
        EXPECT_EQ(console::bottom_row(console.screen), c.setup.height - 2);
    }
}

// A pipe holding `bytes`, its write end closed: the keys typed, then the
// end of the input.
int typed_keys(std::string_view bytes) {
    int ends[2];
    // Failure is reported as -1, which the callers check before they use the descriptor.
    if (pipe(ends) != 0) return -1;
    // Everything is written before anyone reads, so the bytes must fit into the pipe's buffer; a
    // text larger than that would block here for good.
    const bool whole = write(ends[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    // A reader sees the end of the input only when no write end is open. Left open, a loop that
    // reads until the end would wait forever.
    close(ends[1]);
    if (!whole) {
        close(ends[0]);
        return -1;
    }
    // The read end now belongs to the caller, who has to close it.
    return ends[0];
}

// The character set found at start holds for everything the console does:
// the keys typed, the names made of answers, the glyphs shown.
TEST(MakeConsole, KeysNamesAndGlyphsAreInTheCharacterSetFound) {
    using platform::CharacterSet;
    using platform::Key;
    using platform::KeyKind;
    // One set-up per character set, with what the same two bytes of input, the same answer and the
    // same screen byte must become in it.
    struct Case {
        std::string name;
        CharacterSet character_set;
        std::vector<Key> keys;  // read from "é" typed in UTF-8, then Enter
        std::string name_of_130;
        std::string rows;  // the plain output of byte 130 at the normal end
    };
    // In UTF-8 the bytes C3 A9 are one letter and give the single key 130; in the other set each
    // byte is a key of its own. In the other direction, byte 130 becomes "é" in a name and on the
    // screen under UTF-8. Otherwise the name keeps the byte as it is and the screen output falls
    // back to a plain "e".
    const std::vector<Case> cases = {
        {"UTF-8", CharacterSet::utf8, {{KeyKind::character, 130}, {KeyKind::enter, 0}}, "\u00e9", "\u00e9\n"},
        {"another character set",
         CharacterSet::single_byte,
         {{KeyKind::character, 0xC3}, {KeyKind::character, 0xA9}, {KeyKind::enter, 0}},
         "\x82",
         "e\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::TerminalSetup setup;
        setup.character_set = c.character_set;
        setup.input_fd = typed_keys("\xc3\xa9\r");
        ASSERT_GE(setup.input_fd, 0);
        Console console = console::make_console(setup);
        std::vector<Key> keys;
        // Reads until read_key returns nothing, which happens at the end of the pipe. Comparing
        // the whole list also catches extra keys.
        while (const std::optional<Key> key = platform::read_key(console.input)) {
            keys.push_back(*key);
        }
        EXPECT_EQ(keys, c.keys);
        EXPECT_EQ(console::answer_as_name(console, "\x82"), c.name_of_130);
        console::put_text(console.screen, "\x82");
        // A normal end closes the open row, hence the line end after the one glyph.
        EXPECT_EQ(console::finish_at_normal_end(console), c.rows);
        close(setup.input_fd);
    }
}

// The key wait after an error comes only when neither standard input nor
// standard output was found redirected.
TEST(MakeConsole, TheKeyWaitFollowsWhatWasFoundRedirected) {
    struct Case {
        std::string name;
        bool stdin_redirected;
        bool stdout_redirected;
        bool key_wait;
    };
    const std::vector<Case> cases = {
        {"nothing redirected", false, false, true},
        {"standard input redirected", true, false, false},
        {"standard output redirected", false, true, false},
        {"both redirected", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the redirection flags and the input are set, so the key wait must follow from what
        // make_console copies out of the set-up; the flags are not set on the console by hand.
        platform::TerminalSetup setup;
        setup.stdin_redirected = c.stdin_redirected;
        setup.stdout_redirected = c.stdout_redirected;
        // The key wait ends at once at the end of the input.
        setup.input_fd = typed_keys("");
        ASSERT_GE(setup.input_fd, 0);
        Console console = console::make_console(setup);
        // An unnamed file in memory takes the report, so it can be read back afterwards without a
        // file on disk to remove.
        console.report_fd = memfd_create("report", MFD_CLOEXEC);
        ASSERT_GE(console.report_fd, 0);
        const auto flow = [](Console&) { console::raise_run_time_error(platform::ErrorNumber::disk_full); };
        // The status is the error's number whether or not a key was waited for.
        EXPECT_EQ(console::run_on_console(console, "KORVTEST", flow), 61);
        std::string report(4096, '\0');
        // Reads from offset 0 explicitly, because writing the report has moved the file's own
        // position to its end.
        const ssize_t got = pread(console.report_fd, report.data(), report.size(), 0);
        // A failed read gives a negative count, which becomes an empty report here instead of a
        // huge size.
        report.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        // Compares both ways: the message must be there when a wait is expected and missing when
        // it is not.
        EXPECT_EQ(report.find("Hit any key") != std::string::npos, c.key_wait) << report;
        close(console.report_fd);
        close(setup.input_fd);
    }
}

}  // namespace
