// Raw mode and its undo on a pseudo-terminal, the signal handlers (in a
// child process, since they end it), and what probe_terminal finds.
#include <gtest/gtest.h>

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

namespace {

bool same_attributes(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Everything readable on `fd` right now (it must be non-blocking or closed).
std::string drain(int fd)
{
    std::string out;
    char buffer[256];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) {
            return out;
        }
        out.append(buffer, static_cast<std::size_t>(got));
    }
}

TEST(RawMode, RoundTripPutsBackEveryAttribute)
{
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

TEST(RawMode, EnteredTwiceStillRestoresTheFirstAttributes)
{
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

TEST(RawMode, RefusedOnAPipe)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    EXPECT_FALSE(platform::enter_raw_mode(ends[0]));
    platform::restore_terminal();   // nothing saved: must not touch anything
    close(ends[0]);
    close(ends[1]);
}

TEST(RawMode, RestoreShowsTheCursorOnceOnTheDisplay)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);

    platform::register_display_fd(ends[1]);
    ASSERT_TRUE(platform::enter_raw_mode(pty.terminal));
    platform::restore_terminal();
    EXPECT_EQ(drain(ends[0]), "\x1b[?25h");
    platform::restore_terminal();
    EXPECT_EQ(drain(ends[0]), "") << "a second restore writes nothing";

    platform::register_display_fd(-1);
    close(ends[0]);
    close(ends[1]);
}

// Runs `body` in a child process and returns how it ended (waitpid status).
int status_of_child(const std::function<void()>& body)
{
    return test_support::wait_for_child(test_support::run_in_child([&] {
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        body();
        return 99;
    }));
}

TEST(SignalHandlers, EndingSignalsRestoreTheTerminalAndStillEndTheRun)
{
    struct Case {
        const char* name;
        int signal_number;
    };
    const std::vector<Case> cases = {
        {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP},   {"SIGQUIT", SIGQUIT},
        {"SIGINT", SIGINT},   {"SIGSEGV", SIGSEGV}, {"SIGABRT", SIGABRT},
        {"SIGBUS", SIGBUS},   {"SIGFPE", SIGFPE},   {"SIGILL", SIGILL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyPair pty;
        ASSERT_TRUE(pty.ok());
        termios before{};
        ASSERT_EQ(tcgetattr(pty.terminal, &before), 0);

        const int status = status_of_child([&] {
            platform::install_signal_handlers();
            if (!platform::enter_raw_mode(pty.terminal)) {
                _exit(98);
            }
            raise(c.signal_number);
        });
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), c.signal_number);
        termios after{};
        ASSERT_EQ(tcgetattr(pty.terminal, &after), 0);
        EXPECT_TRUE(same_attributes(before, after));
    }
}

TEST(SignalHandlers, HangupIgnoredByTheParentStaysIgnored)
{
    const int status = status_of_child([] {
        std::signal(SIGHUP, SIG_IGN);
        platform::install_signal_handlers();
        raise(SIGHUP);
        _exit(0);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SignalHandlers, WriteToAClosedPipeFailsInsteadOfKilling)
{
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

TEST(SignalHandlers, WritePastTheFileSizeLimitFailsInsteadOfKilling)
{
    char name[] = "/tmp/korv_fsize_XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    const int status = status_of_child([fd] {
        platform::install_signal_handlers();
        const rlimit tiny{4, 4};
        setrlimit(RLIMIT_FSIZE, &tiny);
        const bool written = platform::write_all(fd, "too long for the limit");
        _exit(!written && errno == EFBIG ? 0 : 1);
    });
    close(fd);
    unlink(name);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// probe_terminal in a child whose standard descriptors we choose. The child
// writes what it found into a pipe as one line of fields.
// `controlling_fd` becomes the child's controlling terminal (its /dev/tty);
// -1 leaves it without one.
std::string probe_in_child(int stdin_fd, int stdout_fd, int controlling_fd,
                           const std::vector<std::pair<const char*, const char*>>& environment)
{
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
        const std::string line =
            "in_tty=" + std::to_string(setup.input_is_terminal) +
            " display=" + (setup.display_fd == 1 ? std::string("stdout")
                           : setup.display_fd < 0 ? std::string("none")
                                                  : std::string("other")) +
            " owned=" + std::to_string(setup.display_owned) +
            " size=" + std::to_string(setup.width) + "x" + std::to_string(setup.height) +
            " utf8=" + std::to_string(setup.utf8) +
            " stdin_redirected=" + std::to_string(setup.stdin_redirected) +
            " stdout_redirected=" + std::to_string(setup.stdout_redirected);
        platform::write_all(report[1], line);
        return 0;
    });
    close(report[1]);
    std::string line;
    char buffer[256];
    ssize_t got = 0;
    while ((got = read(report[0], buffer, sizeof buffer)) > 0) {
        line.append(buffer, static_cast<std::size_t>(got));
    }
    close(report[0]);
    test_support::wait_for_child(child);
    return line;
}

TEST(ProbeTerminal, WhatItFindsForStandardDescriptors)
{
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

    struct Case {
        const char* name;
        int in;
        int out;
        int controlling;
        std::vector<std::pair<const char*, const char*>> environment;
        std::string found;
    };
    const std::vector<Case> cases = {
        {"terminal on both", pty.terminal, pty.terminal, -1, {{"TERM", "xterm"}, {"LANG", "en_US.UTF-8"}},
         "in_tty=1 display=stdout owned=0 size=100x30 utf8=1 stdin_redirected=0 stdout_redirected=0"},
        {"dumb terminal draws nothing", pty.terminal, pty.terminal, -1, {{"TERM", "dumb"}},
         "in_tty=1 display=none owned=0 size=100x30 utf8=0 stdin_redirected=0 stdout_redirected=0"},
        {"TERM unset draws nothing", pty.terminal, pty.terminal, -1, {},
         "in_tty=1 display=none owned=0 size=100x30 utf8=0 stdin_redirected=0 stdout_redirected=0"},
        {"TERM empty draws nothing", pty.terminal, pty.terminal, -1, {{"TERM", ""}},
         "in_tty=1 display=none owned=0 size=100x30 utf8=0 stdin_redirected=0 stdout_redirected=0"},
        {"stdin redirected, size from the display", null_fd, pty.terminal, -1, {{"TERM", "xterm"}},
         "in_tty=0 display=stdout owned=0 size=100x30 utf8=0 stdin_redirected=1 stdout_redirected=0"},
        {"stdout redirected, no /dev/tty, size from stdin", pty.terminal, sink[1], -1, {{"TERM", "xterm"}},
         "in_tty=1 display=none owned=0 size=100x30 utf8=0 stdin_redirected=0 stdout_redirected=1"},
        {"nothing is a terminal", null_fd, sink[1], -1, {{"TERM", "xterm"}},
         "in_tty=0 display=none owned=0 size=80x25 utf8=0 stdin_redirected=1 stdout_redirected=1"},
        {"stdout redirected, drawn on /dev/tty", null_fd, sink[1], pty.terminal, {{"TERM", "xterm"}},
         "in_tty=0 display=other owned=1 size=100x30 utf8=0 stdin_redirected=1 stdout_redirected=1"},
        {"stdout redirected, dumb /dev/tty", null_fd, sink[1], pty.terminal, {{"TERM", "dumb"}},
         "in_tty=0 display=none owned=0 size=80x25 utf8=0 stdin_redirected=1 stdout_redirected=1"},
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

TEST(ProbeTerminal, CharacterSetFromTheLocale)
{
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
