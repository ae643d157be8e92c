// Stop and continue in a child process on a pseudo-terminal: the terminal
// goes back to the user's settings while stopped, raw mode and a redraw
// come back after the continue. The child is put in a process group of its
// own with its parent in the same session, as a shell does with a job: the
// kernel drops stop signals sent to a group without such a parent.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/select.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "platform/key_input.hpp"
#include "platform/keys.hpp"
#include "platform/terminal.hpp"
#include "pty_pair.hpp"
#include "support/process.hpp"
#include "support/read_all.hpp"

// The test's own pselect, in front of the C library's. Armed, it raises
// SIGWINCH before the real one runs: the wait holds the signal back until
// then, so it is pending when pselect finds a key to read, the order that
// a resize and a key typed together can take.
std::atomic<bool> raise_in_pselect{false};
std::atomic<bool> raised_in_pselect{false};

extern "C" int pselect(int count, fd_set* readable, fd_set* writable, fd_set* failed, const timespec* timeout,
                       const sigset_t* mask) {
    using Real = int (*)(int, fd_set*, fd_set*, fd_set*, const timespec*, const sigset_t*);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "pselect"));
    if (raise_in_pselect.exchange(false)) {
        raise(SIGWINCH);
        raised_in_pselect.store(true);
    }
    return real(count, readable, writable, failed, timeout, mask);
}

namespace {

// Keys read one byte a character, as in a locale that is not UTF-8.
const platform::GlyphTable& single_byte_glyphs = platform::glyph_table(platform::CharacterSet::single_byte);

using platform::Key;
using platform::KeyKind;

bool is_raw(const termios& t) { return (t.c_lflag & (ECHO | ICANON | ISIG)) == 0; }

bool raw_now(int terminal) {
    termios now{};
    return tcgetattr(terminal, &now) == 0 && is_raw(now);
}

// What the child found, as its exit status: 0 when every step held.
enum ChildStep : int {
    all_held = 0,
    raw_mode_refused = 10,
    first_key_not_redraw,
    not_raw_after_continue,
    second_key_not_typed,
    redraw_asked_twice,
    errno_lost,
    not_raw_after_dropped_stop,
    no_redraw_after_dropped_stop,
    redraw_without_stop,
    key_before_the_redraw,
    pselect_not_interposed,
    no_redraw_after_continue,
    go_on_not_read,
};

std::string describe_step(int code) {
    switch (code) {
        case all_held:
            return "all held";
        case raw_mode_refused:
            return "raw mode refused";
        case first_key_not_redraw:
            return "the first key after the continue is not a redraw";
        case not_raw_after_continue:
            return "not raw after the continue";
        case second_key_not_typed:
            return "the typed key did not follow the redraw";
        case redraw_asked_twice:
            return "the redraw request was not cleared";
        case errno_lost:
            return "errno changed by the handler";
        case not_raw_after_dropped_stop:
            return "not raw after a stop that did not happen";
        case no_redraw_after_dropped_stop:
            return "no redraw after a stop that did not happen";
        case redraw_without_stop:
            return "a redraw asked for with no stop";
        case key_before_the_redraw:
            return "the key that came with the resize was handed out before the redraw";
        case pselect_not_interposed:
            return "the wait did not call the test's pselect";
        case no_redraw_after_continue:
            return "no redraw asked for after the continue";
        case go_on_not_read:
            return "the parent's word to go on did not come";
        default:
            return "exit status " + std::to_string(code);
    }
}

std::string ended(int status) {
    if (WIFEXITED(status)) {
        return describe_step(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return std::string("killed by ") + strsignal(WTERMSIG(status));
    }
    return "status " + std::to_string(status);
}

bool readable_within(int fd, std::chrono::milliseconds wait) {
    pollfd watch{fd, POLLIN, 0};
    return poll(&watch, 1, static_cast<int>(wait.count())) > 0;
}

// A child in its own process group that runs `body` and exits with what
// it returns. `ready` gets one byte when the body is about to wait.
struct Child {
    pid_t pid = -1;
    int ready = -1;  // the parent's end
};

enum class Group : std::uint8_t {
    job,          // a group of its own, its parent in the same session
    new_session,  // a session of its own: an orphaned group
};

Child start_child(const std::function<int(int ready_fd)>& body, Group group = Group::job) {
    int ends[2];
    if (pipe(ends) != 0) {
        return {};
    }
    const pid_t pid = test_support::run_in_child([&] {
        close(ends[0]);
        // setsid fails for a group leader, so it is one or the other.
        if (group == Group::job) {
            setpgid(0, 0);
        } else {
            setsid();
        }
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        return body(ends[1]);
    });
    if (group == Group::job) {
        setpgid(pid, pid);
    }
    close(ends[1]);
    return Child{pid, ends[0]};
}

void say_ready(int fd) {
    const char byte = 'r';
    [[maybe_unused]] const ssize_t put = write(fd, &byte, 1);
}

bool wait_ready(const Child& child) {
    char byte = 0;
    return readable_within(child.ready, test_support::scaled_for_wrapper(std::chrono::seconds(5))) &&
           read(child.ready, &byte, 1) == 1;
}

int wait_end(const Child& child) {
    const int status = test_support::wait_for_child(child.pid);
    close(child.ready);
    return status;
}

// Stops the child by SIGTSTP, as the suspend key does, and continues it.
testing::AssertionResult stop_and_continue(const Child& child) {
    if (kill(child.pid, SIGTSTP) != 0) {
        return testing::AssertionFailure() << "SIGTSTP not sent: " << strerror(errno);
    }
    int status = 0;
    if (waitpid(child.pid, &status, WUNTRACED) != child.pid || !WIFSTOPPED(status)) {
        return testing::AssertionFailure() << "not stopped: " << ended(status);
    }
    if (kill(child.pid, SIGCONT) != 0) {
        return testing::AssertionFailure() << "SIGCONT not sent: " << strerror(errno);
    }
    return testing::AssertionSuccess();
}

// For a child that must not stop: a stop fails the test and is undone,
// so that the test still ends.
int wait_end_unstopped(const Child& child) {
    int status = 0;
    waitpid(child.pid, &status, WUNTRACED);
    if (WIFSTOPPED(status)) {
        ADD_FAILURE() << "the child stopped";
        kill(child.pid, SIGCONT);
        return wait_end(child);
    }
    close(child.ready);
    return status;
}

TEST(StopAndContinue, AtAPromptTheUserHasTheTerminalWhileStoppedAndRawModeAfter) {
    struct Case {
        const char* name;
        int stop_signal;
        bool terminal_given_back;  // SIGSTOP cannot be caught: nothing is put back
    };
    const std::vector<Case> cases = {
        {"SIGTSTP", SIGTSTP, true},
        {"SIGSTOP", SIGSTOP, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyPair pty;
        ASSERT_TRUE(pty.ok());
        int display[2];
        ASSERT_EQ(pipe(display), 0);
        ASSERT_EQ(fcntl(display[0], F_SETFL, O_NONBLOCK), 0);
        termios before{};
        ASSERT_EQ(tcgetattr(pty.terminal, &before), 0);

        const Child child = start_child([&](int ready_fd) {
            platform::install_signal_handlers();
            platform::register_display_fd(display[1]);
            if (!platform::enter_raw_mode(pty.terminal)) {
                return raw_mode_refused;
            }
            platform::KeyInput input = platform::make_key_input(pty.terminal, true, single_byte_glyphs);
            say_ready(ready_fd);
            const std::optional<Key> first = platform::read_key(input);
            if (!first || first->kind != KeyKind::redraw) {
                return first_key_not_redraw;
            }
            if (!raw_now(pty.terminal)) {
                return not_raw_after_continue;
            }
            if (platform::take_redraw_request()) {
                return redraw_asked_twice;
            }
            const std::optional<Key> second = platform::read_key(input);
            if (!second || *second != Key{KeyKind::character, 'x'}) {
                return second_key_not_typed;
            }
            return all_held;
        });
        ASSERT_GT(child.pid, 0);
        ASSERT_TRUE(wait_ready(child));
        ASSERT_EQ(test_support::read_all(display[0]), "");

        ASSERT_EQ(kill(child.pid, c.stop_signal), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child.pid, &status, WUNTRACED), child.pid);
        ASSERT_TRUE(WIFSTOPPED(status)) << ended(status);
        termios stopped{};
        ASSERT_EQ(tcgetattr(pty.terminal, &stopped), 0);
        if (c.terminal_given_back) {
            EXPECT_TRUE(same_attributes(before, stopped));
            EXPECT_EQ(test_support::read_all(display[0]), "\x1b[?25h") << "the cursor is shown while stopped";
        } else {
            EXPECT_TRUE(is_raw(stopped));
        }

        ASSERT_EQ(kill(child.pid, SIGCONT), 0);
        // Typed at once: the redraw still comes before the key.
        ASSERT_EQ(write(pty.controller, "x", 1), 1);
        status = wait_end(child);
        ASSERT_TRUE(WIFEXITED(status)) << ended(status);
        EXPECT_EQ(WEXITSTATUS(status), all_held) << ended(status);
        EXPECT_EQ(test_support::read_all(display[0]), "") << "nothing drawn by a handler";
        close(display[0]);
        close(display[1]);
    }
}

// Waits for the child to stop, within `limit`; false when it ended or did
// not stop in time.
bool stops_within(const Child& child, std::chrono::milliseconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t got = waitpid(child.pid, &status, WNOHANG | WUNTRACED);
        if (got == child.pid) return WIFSTOPPED(status);
        if (got != 0 || std::chrono::steady_clock::now() >= give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Fills the pipe whose write end is `fd` until it takes no more; the
// descriptor's mode is left as it was.
bool fill_pipe(int fd) {
    const int status = fcntl(fd, F_GETFL);
    if (status < 0 || fcntl(fd, F_SETFL, status | O_NONBLOCK) != 0) return false;
    const std::string block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {}
    const bool full = errno == EAGAIN;
    return fcntl(fd, F_SETFL, status) == 0 && full;
}

TEST(StopAndContinue, AStopOnATerminalThatTakesNoBytesStillStops) {
    // The screen's terminal no longer reads (a frozen emulator, an ssh
    // session gone quiet): the cursor sequence finds no room, and the
    // stop must not wait for it without end.
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    int display[2];
    ASSERT_EQ(pipe(display), 0);
    ASSERT_TRUE(fill_pipe(display[1]));
    ASSERT_EQ(fcntl(display[0], F_SETFL, O_NONBLOCK), 0);
    int go_on[2];
    ASSERT_EQ(pipe(go_on), 0);
    termios before{};
    ASSERT_EQ(tcgetattr(pty.terminal, &before), 0);
    const Child child = start_child([&](int ready_fd) {
        platform::install_signal_handlers();
        platform::register_display_fd(display[1]);
        if (!platform::enter_raw_mode(pty.terminal)) {
            return raw_mode_refused;
        }
        say_ready(ready_fd);
        char byte = 0;
        if (read(go_on[0], &byte, 1) != 1) {
            return go_on_not_read;
        }
        if (!raw_now(pty.terminal)) {
            return not_raw_after_continue;
        }
        return all_held;
    });
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(wait_ready(child));
    ASSERT_EQ(kill(child.pid, SIGTSTP), 0);
    const bool stopped = stops_within(child, test_support::scaled_for_wrapper(std::chrono::seconds(10)));
    EXPECT_TRUE(stopped) << "the stop waits on the terminal";
    if (stopped) {
        termios now{};
        ASSERT_EQ(tcgetattr(pty.terminal, &now), 0);
        EXPECT_TRUE(same_attributes(before, now)) << "the user's settings while stopped";
        EXPECT_EQ(fcntl(display[1], F_GETFL) & O_NONBLOCK, 0) << "the terminal's mode is left changed";
    }
    // A terminal that reads again lets a stop still under way finish.
    EXPECT_FALSE(test_support::read_all(display[0]).empty());
    if (!stopped) {
        EXPECT_TRUE(stops_within(child, test_support::scaled_for_wrapper(std::chrono::seconds(10))));
    }
    ASSERT_EQ(kill(child.pid, SIGCONT), 0);
    ASSERT_EQ(write(go_on[1], "g", 1), 1);
    const int status = wait_end(child);
    ASSERT_TRUE(WIFEXITED(status)) << ended(status);
    EXPECT_EQ(WEXITSTATUS(status), all_held) << ended(status);
    for (const int fd : {display[0], display[1], go_on[0], go_on[1]}) close(fd);
}

TEST(StopAndContinue, AContinueHeldBackAsksForOneRedraw) {
    // The wait for a key holds SIGCONT back from its look at the redraw
    // request until pselect: a stop that lands there is continued with the
    // continue's handler still to run. The request is looked at once in
    // between, as the wait does, and once after the continue is let through.
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    int go_on[2];
    ASSERT_EQ(pipe(go_on), 0);
    const Child child = start_child([&](int ready_fd) {
        platform::install_signal_handlers();
        if (!platform::enter_raw_mode(pty.terminal)) {
            return raw_mode_refused;
        }
        sigset_t hold{};
        sigemptyset(&hold);
        sigaddset(&hold, SIGCONT);
        sigprocmask(SIG_BLOCK, &hold, nullptr);
        say_ready(ready_fd);
        char byte = 0;
        if (read(go_on[0], &byte, 1) != 1) {
            return go_on_not_read;
        }
        const bool while_held = platform::take_redraw_request();
        sigprocmask(SIG_UNBLOCK, &hold, nullptr);
        const bool after = platform::take_redraw_request();
        if (while_held && after) {
            return redraw_asked_twice;
        }
        if (!while_held && !after) {
            return no_redraw_after_continue;
        }
        if (!raw_now(pty.terminal)) {
            return not_raw_after_continue;
        }
        return all_held;
    });
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(wait_ready(child));
    ASSERT_TRUE(stop_and_continue(child));
    ASSERT_EQ(write(go_on[1], "g", 1), 1);
    const int status = wait_end(child);
    ASSERT_TRUE(WIFEXITED(status)) << ended(status);
    EXPECT_EQ(WEXITSTATUS(status), all_held) << ended(status);
    close(go_on[0]);
    close(go_on[1]);
}

TEST(StopAndContinue, TheKeyWaitIsNotEndedByAContinue) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    int done[2];
    ASSERT_EQ(pipe(done), 0);
    const Child child = start_child([&](int ready_fd) {
        platform::install_signal_handlers();
        if (!platform::enter_raw_mode(pty.terminal)) {
            return raw_mode_refused;
        }
        platform::KeyInput input = platform::make_key_input(pty.terminal, true, single_byte_glyphs);
        say_ready(ready_fd);
        platform::wait_for_any_key(input);
        say_ready(done[1]);
        return all_held;
    });
    close(done[1]);
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(wait_ready(child));
    ASSERT_TRUE(stop_and_continue(child));

    EXPECT_FALSE(readable_within(done[0], std::chrono::milliseconds(200))) << "the wait ended with no key";
    ASSERT_EQ(write(pty.controller, "k", 1), 1);
    EXPECT_TRUE(readable_within(done[0], test_support::scaled_for_wrapper(std::chrono::seconds(5))));
    const int status = wait_end(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == all_held) << ended(status);
    close(done[0]);
}

TEST(StopAndContinue, AStopThatTheKernelDropsStillLeavesRawModeOn) {
    // In a new session the child's group has no parent in its session, so
    // the default action of SIGTSTP does nothing: the handler must put raw
    // mode back by itself, and keep errno.
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    const Child child = start_child(
        [&](int) {
            platform::install_signal_handlers();
            if (!platform::enter_raw_mode(pty.terminal)) {
                return raw_mode_refused;
            }
            errno = EDOM;
            raise(SIGTSTP);
            if (errno != EDOM) {
                return errno_lost;
            }
            if (!raw_now(pty.terminal)) {
                return not_raw_after_dropped_stop;
            }
            if (!platform::take_redraw_request()) {
                return no_redraw_after_dropped_stop;
            }
            return all_held;
        },
        Group::new_session);
    ASSERT_GT(child.pid, 0);
    const int status = wait_end_unstopped(child);
    ASSERT_TRUE(WIFEXITED(status)) << ended(status);
    EXPECT_EQ(WEXITSTATUS(status), all_held) << ended(status);
}

TEST(StopAndContinue, StopIgnoredByTheParentStaysIgnored) {
    const Child child = start_child([](int) {
        std::signal(SIGTSTP, SIG_IGN);
        platform::install_signal_handlers();
        raise(SIGTSTP);
        return platform::take_redraw_request() ? redraw_without_stop : all_held;
    });
    ASSERT_GT(child.pid, 0);
    const int status = wait_end_unstopped(child);
    ASSERT_TRUE(WIFEXITED(status)) << ended(status);
    EXPECT_EQ(WEXITSTATUS(status), all_held) << ended(status);
}

TEST(Resize, ThatComesWithAKeyIsHandedOutBeforeTheKey) {
    const Child child = start_child([](int) {
        platform::install_signal_handlers();
        int typed[2];
        if (pipe(typed) != 0 || write(typed[1], "x", 1) != 1) return raw_mode_refused;
        // Read as a terminal is: the wait for a key is the one that looks
        // for a redraw request.
        platform::KeyInput input = platform::make_key_input(typed[0], true, single_byte_glyphs);
        raise_in_pselect.store(true);
        const std::optional<Key> first = platform::read_key(input);
        if (!raised_in_pselect.load()) return pselect_not_interposed;
        if (!first || first->kind != KeyKind::redraw) return key_before_the_redraw;
        const std::optional<Key> second = platform::read_key(input);
        if (!second || *second != Key{KeyKind::character, 'x'}) return second_key_not_typed;
        return platform::take_redraw_request() ? redraw_asked_twice : all_held;
    });
    ASSERT_GT(child.pid, 0);
    const int status = wait_end_unstopped(child);
    ASSERT_TRUE(WIFEXITED(status)) << ended(status);
    if (WEXITSTATUS(status) == pselect_not_interposed)
        GTEST_SKIP() << ended(status) << " (the C library's pselect is called under another name here)";
    EXPECT_EQ(WEXITSTATUS(status), all_held) << ended(status);
}

}  // namespace
