// Raw mode and its undo on a pseudo-terminal, the signal handlers (in a
// child process, since they end it), and what probe_terminal finds.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "platform/display.hpp"
#include "platform/io.hpp"
#include "platform/terminal.hpp"
#include "pty_pair.hpp"
#include "support/process.hpp"
#include "support/read_all.hpp"
#include "support/scratch.hpp"

namespace {

TEST(RawMode, RoundTripPutsBackEveryAttribute) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    termios before{};
    ASSERT_EQ(tcgetattr(pty.terminal, &before), 0);

    ASSERT_TRUE(platform::enter_raw_mode(pty.terminal));
    termios raw{};
    ASSERT_EQ(tcgetattr(pty.terminal, &raw), 0);
    EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0U);
    EXPECT_EQ(raw.c_iflag & (IXON | ICRNL | INLCR | IGNCR | BRKINT | INPCK | ISTRIP), 0U);
    EXPECT_EQ(raw.c_oflag & OPOST, 0U);
    EXPECT_EQ(raw.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(raw.c_cc[VMIN], 1);
    EXPECT_EQ(raw.c_cc[VTIME], 0);

    platform::restore_terminal();
    termios after{};
    ASSERT_EQ(tcgetattr(pty.terminal, &after), 0);
    EXPECT_TRUE(same_attributes(before, after));
}

TEST(RawMode, EnteredTwiceStillRestoresTheFirstAttributes) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    termios before{};
    ASSERT_EQ(tcgetattr(pty.terminal, &before), 0);
    ASSERT_TRUE(platform::enter_raw_mode(pty.terminal));
    ASSERT_TRUE(platform::enter_raw_mode(pty.terminal));
    platform::restore_terminal();
    termios after{};
    ASSERT_EQ(tcgetattr(pty.terminal, &after), 0);
    EXPECT_TRUE(same_attributes(before, after));
}

TEST(RawMode, RefusedOnAPipe) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    EXPECT_FALSE(platform::enter_raw_mode(ends[0]));
    platform::restore_terminal();  // nothing saved: must not touch anything
    close(ends[0]);
    close(ends[1]);
}

TEST(RawMode, RestoreShowsTheCursorOnceOnTheDisplay) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);

    platform::register_display_fd(ends[1]);
    ASSERT_TRUE(platform::enter_raw_mode(pty.terminal));
    platform::restore_terminal();
    EXPECT_EQ(test_support::read_all(ends[0]), "\x1b[?25h");
    platform::restore_terminal();
    EXPECT_EQ(test_support::read_all(ends[0]), "") << "a second restore writes nothing";

    platform::register_display_fd(-1);
    close(ends[0]);
    close(ends[1]);
}

// Runs `body` in a child process and returns how it ended (waitpid status).
int status_of_child(const std::function<void()>& body) {
    return test_support::wait_for_child(test_support::run_in_child([&] {
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        body();
        return 99;
    }));
}

// Every signal number but SIGKILL, SIGSTOP and the stop signals of job
// control (a stop would hang the test; signals_test.cpp covers SIGTSTP),
// and but the numbers the C library keeps for itself below SIGRTMIN.
std::vector<int> catchable_signals() {
    std::vector<int> numbers;
    for (int number = 1; number <= SIGRTMAX; ++number) {
        const bool reserved = number > 31 && number < SIGRTMIN;
        const bool stop = number == SIGSTOP || number == SIGTSTP || number == SIGTTIN || number == SIGTTOU;
        if (!reserved && !stop && number != SIGKILL) {
            numbers.push_back(number);
        }
    }
    return numbers;
}

std::string signal_name(int number) {
    const char* name = sigabbrev_np(number);
    return name != nullptr ? std::string("SIG") + name : "signal " + std::to_string(number);
}

// The kernel's own answer, without our handlers: does the default action
// of `number` end a process?
bool default_action_ends(int number) {
    const int status = status_of_child([number] {
        std::signal(number, SIG_DFL);
        raise(number);
        _exit(0);
    });
    return WIFSIGNALED(status);
}

// Ignored on purpose, so that writes fail with EPIPE and EFBIG instead.
bool ignored_by_the_program(int number) { return number == SIGPIPE || number == SIGXFSZ; }

// Bytes typed on the terminal and never read, looked for with the
// terminal in non-canonical mode so that a line need not be complete.
std::string unread_input(int terminal) {
    termios t{};
    tcgetattr(terminal, &t);
    termios look = t;
    look.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    look.c_cc[VMIN] = 0;
    look.c_cc[VTIME] = 0;
    tcsetattr(terminal, TCSANOW, &look);
    const std::string left = test_support::read_all(terminal);
    tcsetattr(terminal, TCSANOW, &t);
    return left;
}

TEST(SignalHandlers, EverySignalThatEndsTheProcessGivesTheTerminalBackThenEndsItBySelf) {
    int ending = 0;
    for (const int number : catchable_signals()) {
        if (!default_action_ends(number) || ignored_by_the_program(number)) {
            continue;
        }
        ++ending;
        SCOPED_TRACE(signal_name(number));
        PtyPair pty;
        ASSERT_TRUE(pty.ok());
        termios before{};
        ASSERT_EQ(tcgetattr(pty.terminal, &before), 0);

        const int status = status_of_child([&] {
            platform::install_signal_handlers();
            if (!platform::enter_raw_mode(pty.terminal)) {
                _exit(98);
            }
            // Typed while nothing reads the keys, as during the pass.
            if (write(pty.controller, "rm -rf x\r", 9) != 9) {
                _exit(97);
            }
            raise(number);
        });
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), number);
        termios after{};
        ASSERT_EQ(tcgetattr(pty.terminal, &after), 0);
        EXPECT_TRUE(same_attributes(before, after));
        EXPECT_EQ(unread_input(pty.terminal), "") << "typed blind, left for the shell";
    }
    // The kernel's list, not ours: SIGHUP to SIGSYS and the real-time ones.
    EXPECT_GT(ending, 20);
}

// Deep enough to run out of any stack; each frame keeps its array, so
// the compiler cannot make a loop of it.
volatile int deepest = INT_MAX;

__attribute__((noinline)) int descend(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (depth == deepest) return 0;
    return descend(depth + 1) + frame[0];
}

TEST(SignalHandlers, AStackThatRunsOutStillGivesTheTerminalBack) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    termios before{};
    ASSERT_EQ(tcgetattr(pty.terminal, &before), 0);

    const int status = status_of_child([&] {
        // A small stack, as `ulimit -s 64` gives, is quickly used up.
        const rlimit small{64 << 10, 64 << 10};
        setrlimit(RLIMIT_STACK, &small);
        platform::install_signal_handlers();
        if (!platform::enter_raw_mode(pty.terminal)) {
            _exit(98);
        }
        _exit(descend(0) == 0 ? 0 : 1);
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    termios after{};
    ASSERT_EQ(tcgetattr(pty.terminal, &after), 0);
    EXPECT_TRUE(same_attributes(before, after)) << "left raw";
}

TEST(SignalHandlers, TheTwoIgnoredOnPurposeDoNotEndTheRun) {
    for (const int number : {SIGPIPE, SIGXFSZ}) {
        SCOPED_TRACE(signal_name(number));
        const int status = status_of_child([number] {
            platform::install_signal_handlers();
            raise(number);
            _exit(0);
        });
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

// Where the undo below tells that it ran: a pipe's write end in the child.
int undo_report_fd = -1;

void report_undo() noexcept { (void)!write(undo_report_fd, "u", 1); }

TEST(SignalHandlers, AnEndingSignalRunsEachRegisteredUndoOnceThenEnds) {
    for (const int number : {SIGTERM, SIGHUP, SIGSEGV}) {
        SCOPED_TRACE(signal_name(number));
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        const int status = status_of_child([&] {
            close(ends[0]);
            undo_report_fd = ends[1];
            platform::install_signal_handlers();
            platform::undo_at_ending_signal(report_undo);
            platform::undo_at_ending_signal(report_undo);  // added once
            raise(number);
        });
        close(ends[1]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), number);
        EXPECT_EQ(test_support::read_all(ends[0]), "u");
        close(ends[0]);
    }
}

// A child whose parent ignored `number`: it installs the handlers, enters
// raw mode, says it is ready and waits for the word to go on. Its exit
// status is 0 when it went on to the end.
struct IgnoringChild {
    pid_t pid = -1;
    int ready = -1;
    int go = -1;
};

IgnoringChild start_ignoring_child(int number, int terminal, bool raise_itself) {
    int ready[2];
    int go[2];
    if (pipe(ready) != 0 || pipe(go) != 0) {
        return {};
    }
    const pid_t pid = test_support::run_in_child([&] {
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        std::signal(number, SIG_IGN);
        platform::install_signal_handlers();
        if (!platform::enter_raw_mode(terminal)) {
            return 98;
        }
        if (raise_itself) {
            raise(number);
        }
        char byte = 'r';
        if (write(ready[1], &byte, 1) != 1) {
            return 97;
        }
        // The kernel never cuts a wait short for an ignored signal; an
        // emulator may (qemu-user sees every signal first), so the wait is
        // taken up again. A signal that was caught instead ends the child.
        ssize_t got = 0;
        do {
            got = read(go[0], &byte, 1);
        } while (got < 0 && errno == EINTR);
        if (got != 1) {
            return 97;
        }
        platform::restore_terminal();
        return 0;
    });
    close(ready[1]);
    close(go[0]);
    return IgnoringChild{pid, ready[0], go[1]};
}

int finish(const IgnoringChild& child) {
    // A child that ended already has closed its end: no SIGPIPE for us.
    const auto before = std::signal(SIGPIPE, SIG_IGN);
    const char byte = 'g';
    [[maybe_unused]] const ssize_t put = write(child.go, &byte, 1);
    std::signal(SIGPIPE, before);
    const int status = test_support::wait_for_child(child.pid);
    close(child.ready);
    close(child.go);
    return status;
}

TEST(SignalHandlers, ASignalTheParentIgnoredStaysIgnored) {
    const auto is_fault = [](int number) {
        return number == SIGSEGV || number == SIGBUS || number == SIGFPE || number == SIGILL || number == SIGTRAP ||
               number == SIGSYS || number == SIGABRT;
    };
    for (const int number : catchable_signals()) {
        if (!default_action_ends(number)) {
            continue;
        }
        SCOPED_TRACE(signal_name(number));
        PtyPair pty;
        ASSERT_TRUE(pty.ok());
        // Sent by another process, as `nohup` or a shell's `trap '' SIG`
        // expects: every one stays ignored.
        const IgnoringChild sent_to = start_ignoring_child(number, pty.terminal, false);
        ASSERT_GT(sent_to.pid, 0);
        char byte = 0;
        ASSERT_EQ(read(sent_to.ready, &byte, 1), 1);
        ASSERT_EQ(kill(sent_to.pid, number), 0);
        int status = finish(sent_to);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << (WIFSIGNALED(status) ? "killed by " + signal_name(WTERMSIG(status))
                                    : "exit " + std::to_string(WEXITSTATUS(status)));

        // Raised by the process itself: an ignored ordinary signal is
        // nothing, a fault cannot be gone past and still ends the run with
        // the terminal given back.
        termios before{};
        ASSERT_EQ(tcgetattr(pty.terminal, &before), 0);
        const IgnoringChild raised = start_ignoring_child(number, pty.terminal, true);
        ASSERT_GT(raised.pid, 0);
        status = finish(raised);
        if (is_fault(number)) {
            ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
            EXPECT_EQ(WTERMSIG(status), number);
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        termios after{};
        ASSERT_EQ(tcgetattr(pty.terminal, &after), 0);
        EXPECT_TRUE(same_attributes(before, after));
    }
}

TEST(SignalHandlers, WriteToAClosedPipeFailsInsteadOfKilling) {
    const int status = status_of_child([] {
        platform::install_signal_handlers();
        int ends[2];
        if (pipe(ends) != 0) {
            _exit(97);
        }
        close(ends[0]);
        _exit(platform::write_all(ends[1], "lost") ? 1 : 0);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SignalHandlers, WritePastTheFileSizeLimitFailsInsteadOfKilling) {
    const test_support::ScratchDir dir;
    const int fd = open((dir / "limited").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const int status = status_of_child([fd] {
        platform::install_signal_handlers();
        const rlimit tiny{4, 4};
        setrlimit(RLIMIT_FSIZE, &tiny);
        const bool written = platform::write_all(fd, "too long for the limit");
        _exit(!written && errno == EFBIG ? 0 : 1);
    });
    close(fd);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// probe_terminal in a child whose standard descriptors we choose. The child
// writes what it found into a pipe as one line of fields.
// `controlling_fd` becomes the child's controlling terminal (its /dev/tty);
// -1 leaves it without one.
std::string probe_in_child(int stdin_fd, int stdout_fd, int controlling_fd,
                           const std::vector<std::pair<const char*, const char*>>& environment) {
    int report[2];
    if (pipe(report) != 0) {
        return "no pipe";
    }
    const pid_t child = test_support::run_in_child([&] {
        close(report[0]);
        setsid();
        if (controlling_fd >= 0) {
            ioctl(controlling_fd, TIOCSCTTY, 0);
        }
        dup2(stdin_fd, 0);
        dup2(stdout_fd, 1);
        for (const char* name : {"TERM", "LC_ALL", "LC_CTYPE", "LANG"}) {
            unsetenv(name);
        }
        for (const auto& [name, value] : environment) {
            setenv(name, value, 1);
        }
        const platform::TerminalSetup setup = platform::probe_terminal();
        const bool utf8 = setup.character_set == platform::CharacterSet::utf8;
        const std::string line =
            "in_tty=" + std::to_string(setup.input_is_terminal) + " display=" +
            (setup.display_fd == 1  ? std::string("stdout")
             : setup.display_fd < 0 ? std::string("none")
                                    : std::string("other")) +
            " owned=" + std::to_string(setup.display_owned) + " teletype=" + std::to_string(setup.teletype) +
            " size=" + std::to_string(setup.width) + "x" + std::to_string(setup.height) +
            " utf8=" + std::to_string(utf8) + " stdin_redirected=" + std::to_string(setup.stdin_redirected) +
            " stdout_redirected=" + std::to_string(setup.stdout_redirected);
        platform::write_all(report[1], line);
        return 0;
    });
    close(report[1]);
    const std::string line = test_support::read_all(report[0]);
    close(report[0]);
    test_support::wait_for_child(child);
    return line;
}

TEST(ProbeTerminal, WhatItFindsForStandardDescriptors) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    winsize size{};
    size.ws_col = 100;
    size.ws_row = 30;
    ASSERT_EQ(ioctl(pty.terminal, TIOCSWINSZ, &size), 0);
    const int null_fd = open("/dev/null", O_RDWR);
    ASSERT_GE(null_fd, 0);
    int sink[2];
    ASSERT_EQ(pipe(sink), 0);
    // Another window, or a serial line: a terminal that is not the run's.
    PtyPair other;
    ASSERT_TRUE(other.ok());

    struct Case {
        const char* name;
        int in;
        int out;
        int controlling;
        std::vector<std::pair<const char*, const char*>> environment;
        std::string found;
    };
    const std::vector<Case> cases = {
        {"terminal on both",
         pty.terminal,
         pty.terminal,
         -1,
         {{"TERM", "xterm"}, {"LANG", "en_US.UTF-8"}},
         "in_tty=1 display=stdout owned=0 teletype=0 size=100x30 utf8=1 stdin_redirected=0 stdout_redirected=0"},
        {"dumb terminal: a teletype",
         pty.terminal,
         pty.terminal,
         -1,
         {{"TERM", "dumb"}},
         "in_tty=1 display=stdout owned=0 teletype=1 size=100x30 utf8=0 stdin_redirected=0 stdout_redirected=0"},
        {"TERM unset: a teletype",
         pty.terminal,
         pty.terminal,
         -1,
         {},
         "in_tty=1 display=stdout owned=0 teletype=1 size=100x30 utf8=0 stdin_redirected=0 stdout_redirected=0"},
        {"TERM empty: a teletype",
         pty.terminal,
         pty.terminal,
         -1,
         {{"TERM", ""}},
         "in_tty=1 display=stdout owned=0 teletype=1 size=100x30 utf8=0 stdin_redirected=0 stdout_redirected=0"},
        {"stdin redirected, size from the display",
         null_fd,
         pty.terminal,
         -1,
         {{"TERM", "xterm"}},
         "in_tty=0 display=stdout owned=0 teletype=0 size=100x30 utf8=0 stdin_redirected=1 stdout_redirected=0"},
        {"stdout redirected, no /dev/tty, size from stdin",
         pty.terminal,
         sink[1],
         -1,
         {{"TERM", "xterm"}},
         "in_tty=1 display=none owned=0 teletype=0 size=100x30 utf8=0 stdin_redirected=0 stdout_redirected=1"},
        {"nothing is a terminal",
         null_fd,
         sink[1],
         -1,
         {{"TERM", "xterm"}},
         "in_tty=0 display=none owned=0 teletype=0 size=80x25 utf8=0 stdin_redirected=1 stdout_redirected=1"},
        {"no terminal at all, TERM=dumb: no teletype either",
         null_fd,
         sink[1],
         -1,
         {{"TERM", "dumb"}},
         "in_tty=0 display=none owned=0 teletype=0 size=80x25 utf8=0 stdin_redirected=1 stdout_redirected=1"},
        {"stdout redirected, drawn on /dev/tty",
         null_fd,
         sink[1],
         pty.terminal,
         {{"TERM", "xterm"}},
         "in_tty=0 display=other owned=1 teletype=0 size=100x30 utf8=0 stdin_redirected=1 stdout_redirected=1"},
        {"stdout on another terminal, drawn on /dev/tty",
         pty.terminal,
         other.terminal,
         pty.terminal,
         {{"TERM", "xterm"}},
         "in_tty=1 display=other owned=1 teletype=0 size=100x30 utf8=0 stdin_redirected=0 stdout_redirected=1"},
        {"stdout on the controlling terminal",
         pty.terminal,
         pty.terminal,
         pty.terminal,
         {{"TERM", "xterm"}},
         "in_tty=1 display=stdout owned=0 teletype=0 size=100x30 utf8=0 stdin_redirected=0 stdout_redirected=0"},
        {"stdout redirected, dumb /dev/tty: a teletype there",
         null_fd,
         sink[1],
         pty.terminal,
         {{"TERM", "dumb"}},
         "in_tty=0 display=other owned=1 teletype=1 size=100x30 utf8=0 stdin_redirected=1 stdout_redirected=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The child always starts a new session, so whether /dev/tty opens
        // does not depend on where the tests run.
        EXPECT_EQ(probe_in_child(c.in, c.out, c.controlling, c.environment), c.found);
    }
    close(null_fd);
    close(sink[0]);
    close(sink[1]);
}

TEST(ProbeTerminal, CharacterSetFromTheLocale) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> environment;
        bool utf8;
    };
    const std::vector<Case> cases = {
        {"none set", {}, false},
        {"LANG UTF-8", {{"LANG", "en_US.UTF-8"}}, true},
        {"LANG utf8 in lower case", {{"LANG", "C.utf8"}}, true},
        {"LANG in mixed case", {{"LANG", "de_DE.Utf-8"}}, true},
        {"LANG Latin-1", {{"LANG", "en_US.ISO-8859-1"}}, false},
        {"LC_CTYPE before LANG", {{"LC_CTYPE", "C.UTF-8"}, {"LANG", "C"}}, true},
        {"LC_ALL before the others", {{"LC_ALL", "C"}, {"LC_CTYPE", "C.UTF-8"}, {"LANG", "C.UTF-8"}}, false},
        {"empty LC_ALL is skipped", {{"LC_ALL", ""}, {"LANG", "en_GB.UTF-8"}}, true},
        {"POSIX", {{"LC_ALL", "POSIX"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto environment = c.environment;
        environment.emplace_back("TERM", "xterm");
        const std::string found = probe_in_child(pty.terminal, pty.terminal, -1, environment);
        EXPECT_NE(found.find(c.utf8 ? "utf8=1" : "utf8=0"), std::string::npos) << found;
    }
}

}  // namespace
