// Starting a program under test: what it is given, how it ended, a run
// with no terminal at all, and a child process for a piece of a test.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

using std::chrono::milliseconds;

// A minute in a plain build: roomy for a loaded two-core machine, where a
// paste of thousands of keys takes a while to settle, and where another
// program's writes keep the disk busy: a run's last sync then waits for
// them too (a pass of 64 MiB took over 10 s to end beside two dd loops
// writing with fdatasync). A wait that is to come to nothing passes a
// short limit of its own.
inline constexpr milliseconds default_timeout{60000};

// `wait` stretched by the build's own factor (KORV_E2E_BUILD_TIME_FACTOR,
// set by the build: a sanitizer build runs several times slower) times
// KORV_E2E_TIME_FACTOR from the environment (at least 1), for programs
// slowed by a checker they run under. Every wait of a run stretches alike.
milliseconds scaled_for_wrapper(milliseconds wait);

struct Launch {
    std::string program;
    std::vector<std::string> args;
    // NAME=value pairs put over the inherited environment. The inherited
    // TERM, LANG, LC_ALL, LC_CTYPE, COLUMNS and LINES are dropped first so
    // that the machine's own settings cannot change what a test sees.
    std::vector<std::string> env{"TERM=xterm-256color", "LANG=C.UTF-8"};
    std::string working_directory;  // empty: the test's own
    int width = 80;
    int height = 25;
    std::string stdout_file;                       // non-empty: standard output goes to this file
    std::string stdin_file;                        // non-empty: standard input comes from this file
    std::optional<std::string> stdin_bytes;        // standard input from a pipe that holds these (at most 64 KiB)
    std::optional<std::uint64_t> file_size_limit;  // RLIMIT_FSIZE in bytes
};

// A launch of `command` in argv form, its first word the program's path,
// in `directory` (empty: the test's own).
Launch command_launch(const std::vector<std::string>& command, const std::string& directory = "");

struct ExitStatus {
    bool exited = false;  // ended by exit(); `code` holds the status
    int code = -1;
    int signal = 0;  // ended by this signal
    friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

ExitStatus exited_with(int code);
ExitStatus killed_by(int signal);
std::string describe(const ExitStatus& status);

struct DetachedRun {
    std::optional<ExitStatus> status;  // nullopt: killed after the timeout
    std::string out;
    std::string err;
    // Whole seconds from before the start to after the end, on the steady
    // clock: the most the run's timing line can show (timing_line.hpp).
    long seconds = 0;
};

// Runs the program in a new session with no controlling terminal (so
// /dev/tty cannot be opened), standard input a pipe holding `input`, and
// standard output and error captured. `launch`'s size and stdout/stdin
// redirections are not used.
DetachedRun run_detached(const Launch& launch, std::string_view input, milliseconds timeout = default_timeout);

// ---------------------------------------------------------------- a child process

// The status of a child whose body threw.
inline constexpr int child_threw = 125;

// Forks. The child runs `body` and ends with _exit of what it returns (of
// child_threw when it throws): it never returns into the test runner,
// which would run the remaining tests a second time, nor runs the
// parent's exit handlers. The parent gets the child's pid, or -1 when
// fork fails.
pid_t run_in_child(const std::function<int()>& body);

// Waits for the child `pid` to end, through interruptions: its wait
// status (decode_wait_status reads it), or -1 when there is no such child.
int wait_for_child(pid_t pid);

// ---------------------------------------------------------------- for the launchers

// The argument and environment strings a child is started with, built
// before fork so that the child only has to call async-signal-safe code.
struct ChildImage {
    std::vector<std::string> argv_strings;
    std::vector<std::string> env_strings;
    std::vector<char*> argv;
    std::vector<char*> envp;
};

// Fills `image` in place: its pointer arrays point into its own strings.
void make_child_image(const Launch& launch, ChildImage& image);

// In the child after fork: working directory, file-size limit, default
// signal handling, then exec. Never returns; exits 127 when exec fails.
[[noreturn]] void exec_child(const Launch& launch, const ChildImage& image);

ExitStatus decode_wait_status(int status);

// Writing input to a program that has already ended must fail with EPIPE,
// not kill the test. Children get the default action back in exec_child.
void ignore_broken_pipes();

}  // namespace test_support
