// What around a run must not mislead it: standard output on a terminal
// that is not the one the user is looking at, and a wall clock that jumps
// while the pass runs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <regex>
#include <string>

#include "program_runs.hpp"
#include "support/read_all.hpp"
#include "support/scratch.hpp"
#include "support/traced.hpp"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// A second pseudo-terminal, as another window or a serial line would be.
struct OtherTerminal {
    int controller = -1;
    std::string name;

    OtherTerminal() {
        controller = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (controller < 0 || ::grantpt(controller) != 0 || ::unlockpt(controller) != 0) return;
        if (const char* path = ::ptsname(controller)) name = path;
        ::fcntl(controller, F_SETFL, ::fcntl(controller, F_GETFL) | O_NONBLOCK);
    }
    ~OtherTerminal() {
        if (controller >= 0) ::close(controller);
    }
    OtherTerminal(const OtherTerminal&) = delete;
    OtherTerminal& operator=(const OtherTerminal&) = delete;

    // What was written there so far (the controller does not block).
    std::string read_all() const { return test_support::read_all(controller); }
};

TEST(StandardOutputOnAnotherTerminal, CountsAsRedirected) {
    for (const bool failing : {true, false}) {
        SCOPED_TRACE(failing ? "a run-time error: no key wait" : "a clean run");
        OtherTerminal other;
        ASSERT_FALSE(other.name.empty());
        ScratchDir dir;
        const std::string input = failing ? "" : sample_bytes(700, 3);
        write_file(dir / "data.txt", input);
        Launch launch = program_launch(korvalt(), dir.path(), {"data.txt"});
        launch.stdout_file = other.name;
        PtyTerminal term(launch);
        // The dialogue is drawn on the controlling terminal.
        ASSERT_NO_FATAL_FAILURE(answer_dialogue(term, korvalt(), "enc", "0A1B"));
        const auto status = term.wait_exit();
        ASSERT_TRUE(status.has_value()) << "waits for a key on a terminal nobody looks at\n" << term.screen_dump();
        if (failing) {
            EXPECT_EQ(*status, exited_with(6));
            const std::string report = other.read_all();
            EXPECT_TRUE(std::regex_search(report, report_line(korvalt(), "Overflow"))) << report;
            EXPECT_EQ(report.find(key_wait_text), std::string::npos) << report;
            EXPECT_EQ(term.screen_dump().find(key_wait_text), std::string::npos) << term.screen_dump();
        } else {
            EXPECT_EQ(*status, exited_with(0));
            EXPECT_EQ(term.row(5), expected_timing_line(term)) << term.screen_dump();
            EXPECT_EQ(other.read_all(), "") << "nothing but a report goes to standard output";
            EXPECT_TRUE(file_holds(read_file(dir / "data.enc"), transformed(input, "\x0A\x1B", true)));
        }
        EXPECT_EQ(term.attributes(), term.attributes_at_start());
    }
}

// A time zone whose summer time starts at `moment`: one hour is skipped
// there, as in spring in much of the world. The standard time is UTC.
std::string zone_with_summer_time_from(std::time_t moment) {
    std::tm utc{};
    ::gmtime_r(&moment, &utc);
    char start[32];
    std::strftime(start, sizeof start, "%H:%M:%S", &utc);
    // Zero-based day of the year; the end, months away, may fall in what
    // is numbered before the start: summer time then runs over new year.
    return "XST0XDT," + std::to_string(utc.tm_yday) + "/" + start + "," + std::to_string((utc.tm_yday + 100) % 365) +
           "/0";
}

TEST(ElapsedTime, ASummerTimeChangeDuringThePassDoesNotCount) {
    if (!ptrace_allowed()) GTEST_SKIP() << no_ptrace();
    // The pass's first read of the input is held up for a few seconds by
    // strace, and the clocks go forward one hour in the middle of it.
    constexpr int held_seconds = 3;
    ScratchDir dir;
    const std::string input = sample_bytes(3000, 8);
    write_file(dir / "data.txt", input);
    const std::time_t change = std::time(nullptr) + 1;
    Launch launch = traced_launch(korvalt(), dir.path(), dir / "data.txt",
                                  "pread64:delay_enter=" + std::to_string(held_seconds) + "s:when=1", {"data.txt"});
    launch.env.push_back("TZ=" + zone_with_summer_time_from(change));
    const auto started = std::chrono::steady_clock::now();
    const DetachedRun run = run_detached(launch, "enc\n0A1B\n", 20s);
    const auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
    ASSERT_TRUE(run.status.has_value()) << run.out;
    if (*run.status != exited_with(0) && run.out.find("It took") == std::string::npos) {
        GTEST_SKIP() << "strace cannot trace here: " << describe(*run.status) << " " << run.err;
    }
    EXPECT_EQ(*run.status, exited_with(0)) << run.out << run.err;
    std::smatch figure;
    ASSERT_TRUE(std::regex_search(run.out, figure, std::regex("It took (-?[0-9]+) seconds\\."))) << run.out;
    const long seconds = std::stol(figure[1]);
    EXPECT_GE(seconds, held_seconds) << run.out;
    EXPECT_LE(seconds, took.count()) << "longer than the whole run\n" << run.out;
    EXPECT_TRUE(file_holds(read_file(dir / "data.enc"), transformed(input, "\x0A\x1B", true)));
}

TEST(ElapsedTime, TimeAtThePromptsIsNotCounted) {
    ScratchDir dir;
    const std::string input = sample_bytes(1000, 9);
    write_file(dir / "data.txt", input);
    PtyTerminal term(program_launch(korvalt(), dir.path(), {"data.txt"}));
    ASSERT_TRUE(term.wait_for_row(2, extension_prompt)) << term.screen_dump();
    term.type("enc\r");
    ASSERT_TRUE(term.wait_for_cursor({3, static_cast<int>(korvalt().key_prompt.size()) + 1})) << term.screen_dump();
    // Two seconds and a half at the key prompt before the key is typed:
    // the pass, and its time, start once the key is taken.
    term.read_for(2500ms);
    term.type("0A1B\r");
    ASSERT_EQ(term.wait_exit(), exited_with(0)) << term.screen_dump();
    const long most = term.seconds_so_far() - 2;
    EXPECT_EQ(term.row(5), test_support::expected_timing_line(term.row(5), most)) << term.screen_dump();
    EXPECT_TRUE(file_holds(read_file(dir / "data.enc"), transformed(input, "\x0A\x1B", true)));
}

}  // namespace
}  // namespace e2e
