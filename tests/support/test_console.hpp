// A console for tests that run in the same process: the keys come from a
// byte string as if typed into a pipe, one byte a character (the character
// set is not UTF-8), the report (standard output) is captured, and nothing
// is drawn live. Both standard input and output
// count as redirected, so an error or a break ends without the key wait
// unless a test clears the flags.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/screen.hpp"
#include "console/run.hpp"

namespace test_support {

struct TestConsole {
    console::Console console;
    int key_fd = -1;      // read end of the pipe holding the keys; its write end is closed
    int report_fd = -1;   // an anonymous file that receives the report
    int display_fd = -1;  // an anonymous file the frames are drawn into, after capture_display

    // `keys` are the bytes typed, decoded as keys from a pipe (CR or LF is
    // Enter, 3 is the break key, ESC sequences as a terminal sends them).
    explicit TestConsole(std::string_view keys, int width = 80, int height = 25);
    ~TestConsole();
    TestConsole(const TestConsole&) = delete;
    TestConsole& operator=(const TestConsole&) = delete;
};

// Everything written to the report so far.
std::string report_of(const TestConsole& test);

// Draws the screen from now on into an anonymous file, as onto a terminal.
void capture_display(TestConsole& test);

// Every frame byte drawn so far (empty without capture_display).
std::string display_bytes(const TestConsole& test);

// The rows of the screen, trailing blanks removed, top row first.
std::vector<std::string> screen_rows(const console::Screen& screen);

// read_answer's answer; when the break key or the end of the keys came
// instead, the run ends with a break, as the programs' dialogue ends it.
std::string answer_or_break(console::Console& console, std::string_view prompt,
                            console::Echo echo = console::Echo::shown);

struct RunOutcome {
    int exit_status = 0;
    std::string report;
};

// A flow handed a buffer, as the programs hand the pass the one they reserve.
using BufferFlow = std::function<void(console::Console&, std::span<std::uint8_t> buffer)>;

// Runs `flow` on the test console through run_on_console, with a buffer of
// `buffer_bytes`, and returns the exit status and what the report received.
// The screen stays in `test.console.screen` for the test to read.
RunOutcome run_flow(TestConsole& test, const BufferFlow& flow, std::string_view module_field = "KORVTEST",
                    std::size_t buffer_bytes = 256);

}  // namespace test_support
