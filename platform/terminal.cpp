// The terminal at the ends of a run: what it is, raw mode and its undo,
// the signal handlers that run the undo when the process is killed, and
// the stop and continue of job control, which hand the terminal to the
// shell and take it back.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/io.hpp"
#include "platform/terminal.hpp"

namespace platform {

namespace {

// What restore_terminal needs. It runs from signal handlers, so it only
// reads these and uses tcsetattr and write. The attributes are written
// while raw_fd is -1 and published by the store that sets it: a handler,
// on whichever thread, that loads a descriptor also sees them whole.
struct SavedTerminal {
    termios attributes{};
    termios raw_attributes{};              // put back after a stop
    std::atomic<int> raw_fd{-1};           // -1: nothing to put back
    std::atomic<int> display_fd{-1};       // where the cursor is shown again
    std::atomic<bool> cursor_owed{false};  // the display may show no cursor
};
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

SavedTerminal saved_terminal;

// Set when the process is continued after a stop (the shell has had the
// terminal, so what it shows is unknown) or the terminal was resized: the
// next frame redraws it all.
std::atomic<bool> redraw_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

bool contains_utf8_name(std::string value) {
    for (char& c : value) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return value.find("utf-8") != std::string::npos || value.find("utf8") != std::string::npos;
}

// The first of LC_ALL, LC_CTYPE, LANG that is set and not empty decides,
// the way the C library picks the character set.
CharacterSet locale_character_set() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return contains_utf8_name(value) ? CharacterSet::utf8 : CharacterSet::single_byte;
        }
    }
    return CharacterSet::single_byte;
}

bool term_can_draw() {
    const char* term = std::getenv("TERM");
    return term != nullptr && *term != '\0' && std::string(term) != "dumb";
}

// Whether terminal `fd` is this process's controlling terminal: the
// kernel tells a terminal's foreground group only to the processes it
// controls. (Comparing devices with /dev/tty does not work: fstat of /dev/tty gives
// the device of /dev/tty itself.)
bool is_controlling_terminal(int fd) {
    // tcgetpgrp fails with ENOTTY on any terminal but the caller's
    // controlling one (tcgetsid would do as well, but valgrind knows
    // nothing of its ioctl).
    return tcgetpgrp(fd) != -1;
}

// CSI ? 25 h: show the cursor, which the first frame hides.
constexpr std::string_view show_cursor{"\x1b[?25h"};

// Writes `bytes` as far as the terminal takes them within `wait`: a
// terminal whose output is stopped (a frozen emulator, an ssh session that
// no longer reads) must not hold up a process that is ending or stopping.
// The descriptor is non-blocking for the while and put back at once; every
// signal is held back meanwhile, so no other handler sees its mode changed
// (nor does the shell, which shares it).
void write_waiting_at_most(int fd, std::string_view bytes, std::chrono::milliseconds wait) noexcept {
    sigset_t all{};
    sigset_t before{};
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    const int status = fcntl(fd, F_GETFL);
    const bool blocking = status >= 0 && (status & O_NONBLOCK) == 0;
    if (status >= 0 && (!blocking || fcntl(fd, F_SETFL, status | O_NONBLOCK) == 0)) {
        write_within(fd, bytes, wait);
        if (blocking) fcntl(fd, F_SETFL, status);
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

// The user's attributes back, with what was typed and never read thrown
// away (during the pass nothing reads the keyboard), so that a command
// typed blind never reaches the shell once the terminal is in its hands.
void put_back_attributes(int fd) noexcept {
    tcflush(fd, TCIFLUSH);
    tcsetattr(fd, TCSANOW, &saved_terminal.attributes);
}

// How long the cursor sequence may wait for a terminal that takes nothing.
enum class Waiting : std::uint8_t {
    allowed,   // the end of a run: written whole, however long it takes
    a_moment,  // a stop: the user waits for the shell, so not long
    never,     // a process about to end by a signal: no waiting
};

// Enough for a slow link to take a frame in flight; a terminal that takes
// nothing for this long is not going to soon.
constexpr std::chrono::milliseconds stop_wait{500};

void show_cursor_again(int display, Waiting waiting) noexcept {
    switch (waiting) {
        case Waiting::allowed:
            write_all(display, show_cursor);
            return;
        case Waiting::a_moment:
            write_waiting_at_most(display, show_cursor, stop_wait);
            return;
        case Waiting::never:
            write_waiting_at_most(display, show_cursor, std::chrono::milliseconds{0});
            return;
    }
}

// The attributes and the cursor back. Marked as given back only once they
// are: a signal that ends the process in between (or stops it there, as
// tcsetattr from the background does) still finds what to put back.
void give_terminal_back(Waiting waiting) noexcept {
    const int fd = saved_terminal.raw_fd.load();
    if (fd >= 0) {
        put_back_attributes(fd);
        saved_terminal.raw_fd.store(-1);
    }
    const int display = saved_terminal.display_fd.load();
    if (saved_terminal.cursor_owed.load() && display >= 0) {
        saved_terminal.cursor_owed.store(false);
        show_cursor_again(display, waiting);
    }
}

// `handler` (or SIG_DFL, SIG_IGN) with no other signal held back while
// it runs. Only sigemptyset: also made in the handlers.
struct sigaction disposition(void (*handler)(int), int flags = 0) noexcept {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    return action;
}

// Raw mode back on, if it was on, and a full redraw asked for. Only
// tcsetattr and a lock-free store: safe in a handler.
void take_terminal_back() noexcept {
    const int fd = saved_terminal.raw_fd.load();
    if (fd >= 0) {
        tcsetattr(fd, TCSANOW, &saved_terminal.raw_attributes);
    }
    redraw_requested.store(true);
}

// SIGCONT, after any stop: also after SIGSTOP, which gave the terminal
// back to the shell without asking us.
void on_continue(int) noexcept {
    const int saved_errno = errno;
    take_terminal_back();
    errno = saved_errno;
}

bool continue_pending() noexcept {
    sigset_t pending{};
    return sigpending(&pending) == 0 && sigismember(&pending, SIGCONT) == 1;
}

// SIGTSTP: the user's attributes and cursor go back, then the process
// stops by the default action, here inside the handler. raw_fd is kept,
// unlike restore_terminal, so that the way back knows the terminal.
void on_stop_signal(int signal_number) noexcept {
    const int saved_errno = errno;
    const int fd = saved_terminal.raw_fd.load();
    if (fd >= 0) {
        put_back_attributes(fd);
    }
    const int display = saved_terminal.display_fd.load();
    if (saved_terminal.cursor_owed.load() && display >= 0) {
        show_cursor_again(display, Waiting::a_moment);
    }

    const struct sigaction default_action = disposition(SIG_DFL);
    struct sigaction ours {};
    sigaction(signal_number, &default_action, &ours);
    sigset_t just_this{};
    sigemptyset(&just_this);
    sigaddset(&just_this, signal_number);
    raise(signal_number);
    // The stop happens as soon as the signal is let through.
    sigprocmask(SIG_UNBLOCK, &just_this, nullptr);

    // Continued, or never stopped: the kernel drops a stop signal sent to
    // an orphaned process group, and then no SIGCONT comes. SIGCONT is held
    // back while this handler runs: one that came is pending, and its own
    // handler takes the terminal back once it is let through. Taken back
    // here as well, it would ask for a second redraw, which a wait for a key
    // that held SIGCONT back (wait_for_terminal) finds after the first.
    sigprocmask(SIG_BLOCK, &just_this, nullptr);
    sigaction(signal_number, &ours, nullptr);
    if (!continue_pending()) {
        take_terminal_back();
    }
    errno = saved_errno;
}

// The signals whose default action ends the process (or dumps core).
// Each one gives the terminal back first and then ends the process by
// that same signal, so the parent still sees what ended it. Faults are
// raised by the kernel at a faulting instruction, which no ignoring
// stops; the others can be ignored by the parent, and then stay ignored.
// SIGPIPE and SIGXFSZ are not here: they are ignored, so that a write to
// a closed pipe fails with EPIPE and one past the file-size limit with
// EFBIG ("Disk full"), instead of killing the run.
enum class Ending : std::uint8_t { ordinary, fault };

struct EndingSignal {
    int number;
    Ending kind;
};

constexpr EndingSignal ending_signals[] = {
    {SIGHUP, Ending::ordinary},    {SIGINT, Ending::ordinary},  {SIGQUIT, Ending::ordinary},
    {SIGUSR1, Ending::ordinary},   {SIGUSR2, Ending::ordinary}, {SIGALRM, Ending::ordinary},
    {SIGTERM, Ending::ordinary},   {SIGXCPU, Ending::ordinary}, {SIGVTALRM, Ending::ordinary},
    {SIGPROF, Ending::ordinary},   {SIGIO, Ending::ordinary},
#ifdef SIGSTKFLT
    {SIGSTKFLT, Ending::ordinary},
#endif
#ifdef SIGPWR
    {SIGPWR, Ending::ordinary},
#endif
#ifdef SIGEMT
    {SIGEMT, Ending::ordinary},
#endif
    {SIGILL, Ending::fault},       {SIGTRAP, Ending::fault},    {SIGABRT, Ending::fault},
    {SIGBUS, Ending::fault},       {SIGFPE, Ending::fault},     {SIGSEGV, Ending::fault},
    {SIGSYS, Ending::fault},
};

// The stack the ending handlers run on: a fault that comes of a stack
// that has run out (a small `ulimit -s`) finds no room on it for a
// handler, and would end the process with the terminal left raw. Ample
// for the handler, whatever the processor's signal frame takes.
constexpr std::size_t handler_stack_bytes = std::size_t{64} << 10;
alignas(64) char handler_stack[handler_stack_bytes];

void use_handler_stack() {
    stack_t stack{};
    stack.ss_sp = handler_stack;
    stack.ss_size = sizeof handler_stack;
    stack.ss_flags = 0;
    sigaltstack(&stack, nullptr);
}

// The undos of other layers, run by every ending signal: filled from the
// first slot on and never emptied, so a handler runs each one it finds.
std::atomic<EndingUndo> ending_undos[most_ending_undos] = {};
static_assert(std::atomic<EndingUndo>::is_always_lock_free, "read in a signal handler");

void run_ending_undos() noexcept {
    for (const std::atomic<EndingUndo>& slot : ending_undos) {
        const EndingUndo undo = slot.load();
        if (undo == nullptr) return;
        undo();
    }
}

// Faults that the parent had ignored: one sent by another process is
// ignored still, one the process met itself ends it.
std::atomic<bool> fault_ignored_by_parent[NSIG] = {};
static_assert(std::atomic<bool>::is_always_lock_free, "read in a signal handler");

bool sent_by_another_process(const siginfo_t* info) noexcept {
    // si_code <= 0: kill, sigqueue, tgkill; above 0: raised by the kernel.
    return info != nullptr && info->si_code <= 0 && info->si_pid != getpid();
}

void on_ending_signal(int signal_number, siginfo_t* info, void*) noexcept {
    const int saved_errno = errno;
    if (signal_number > 0 && signal_number < NSIG && fault_ignored_by_parent[signal_number].load() &&
        sent_by_another_process(info)) {
        errno = saved_errno;
        return;
    }
    // The other layers' undos first: they need no terminal, and a terminal
    // that takes nothing must not keep them from running.
    run_ending_undos();
    give_terminal_back(Waiting::never);
    const struct sigaction default_action = disposition(SIG_DFL);
    sigaction(signal_number, &default_action, nullptr);
    // The signal is blocked while this handler runs, so the default action
    // takes it as soon as the handler returns (a fault re-faults then).
    raise(signal_number);
    errno = saved_errno;
}

void handle_ending_signal(int number, Ending kind) {
    struct sigaction before {};
    if (sigaction(number, nullptr, &before) != 0) {
        return;
    }
    const bool ignored = before.sa_handler == SIG_IGN;
    if (ignored && kind == Ending::ordinary) {
        return;  // nohup and the like: it stays ignored
    }
    fault_ignored_by_parent[number].store(ignored);
    struct sigaction handler {};
    handler.sa_sigaction = on_ending_signal;
    // SA_RESTART: a fault sent by another process and ignored must not cut
    // a read or write of the pass short.
    // SA_ONSTACK: on the handlers' own stack (use_handler_stack).
    handler.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
    // Another ending signal that comes while the terminal is given back
    // waits until this one has ended the process.
    sigfillset(&handler.sa_mask);
    sigaction(number, &handler, nullptr);
}

// SIGWINCH: the terminal has a new size. The next frame reads it and
// draws everything again.
void on_resize(int) noexcept { redraw_requested.store(true); }

}  // namespace

TerminalSetup probe_terminal() {
    TerminalSetup setup;
    setup.input_fd = 0;
    setup.input_is_terminal = isatty(0) == 1;
    setup.stdin_redirected = !setup.input_is_terminal;

    // Standard output is the user's screen only when it is the controlling
    // terminal: output to another terminal (another window, a serial line)
    // counts as redirected. With no controlling terminal to compare with,
    // any terminal counts.
    const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    const bool stdout_is_screen = isatty(1) == 1 && (tty < 0 || is_controlling_terminal(1));
    setup.stdout_redirected = !stdout_is_screen;
    if (stdout_is_screen) {
        setup.display_fd = 1;
        if (tty >= 0) {
            close(tty);
        }
    } else if (tty >= 0) {
        setup.display_fd = tty;
        setup.display_owned = true;
    }
    // A terminal that cannot be told where to put its cursor still shows
    // the dialogue, as a teletype would.
    setup.teletype = setup.display_fd >= 0 && !term_can_draw();

    // Left at 80 by 25 when neither descriptor knows its size.
    if (!terminal_size(setup.display_fd, setup.width, setup.height)) {
        terminal_size(0, setup.width, setup.height);
    }
    setup.character_set = locale_character_set();
    return setup;
}

bool terminal_size(int fd, int& width, int& height) {
    winsize size{};
    if (fd < 0 || ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
        return false;
    }
    width = std::min<int>(size.ws_col, largest_width);
    height = std::min<int>(size.ws_row, largest_height);
    return true;
}

void open_closed_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lowest free number: `fd` itself, as those below are open.
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

bool close_standard_output() {
    // Linux has released the descriptor even when close reports EINTR.
    return close(1) == 0 || errno == EINTR;
}

void release_terminal(const TerminalSetup& setup) {
    if (setup.display_owned) {
        close(setup.display_fd);
    }
}

void install_signal_handlers() {
    const struct sigaction ignore = disposition(SIG_IGN);
    // A write to a closed pipe then fails with EPIPE, and a write past the
    // file-size limit with EFBIG ("Disk full"), instead of killing the run.
    sigaction(SIGPIPE, &ignore, nullptr);
    sigaction(SIGXFSZ, &ignore, nullptr);

    use_handler_stack();
    for (const EndingSignal& ending : ending_signals) {
        handle_ending_signal(ending.number, ending.kind);
    }
    // The real-time signals end the process too.
    for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) {
        handle_ending_signal(number, Ending::ordinary);
    }

    struct sigaction stop = disposition(on_stop_signal, SA_RESTART);
    sigaddset(&stop.sa_mask, SIGCONT);  // the handler looks for a pending one
    struct sigaction stop_before {};
    sigaction(SIGTSTP, nullptr, &stop_before);
    // A shell without job control starts background jobs with SIGTSTP
    // ignored; they cannot be stopped from the keyboard then, nor by us.
    if (stop_before.sa_handler != SIG_IGN) {
        sigaction(SIGTSTP, &stop, nullptr);
    }
    // SA_RESTART: the reads and writes of the pass go on after a continue.
    // A prompt waits for keys in pselect, which a handler always cuts short.
    const struct sigaction resume = disposition(on_continue, SA_RESTART);
    sigaction(SIGCONT, &resume, nullptr);
    // The screen model keeps the size found at start; a resize only asks
    // for a full frame at the terminal's new size.
    const struct sigaction resize = disposition(on_resize, SA_RESTART);
    sigaction(SIGWINCH, &resize, nullptr);
}

void undo_at_ending_signal(EndingUndo undo) noexcept {
    for (std::atomic<EndingUndo>& slot : ending_undos) {
        EndingUndo found = nullptr;
        if (slot.compare_exchange_strong(found, undo) || found == undo) return;
    }
    std::abort();
}

bool take_redraw_request() { return redraw_requested.exchange(false); }

void register_display_fd(int fd) {
    saved_terminal.display_fd.store(fd);
    saved_terminal.cursor_owed.store(fd >= 0);
}

bool enter_raw_mode(int fd) {
    termios attributes{};
    if (tcgetattr(fd, &attributes) != 0) {
        return false;
    }
    // Entered twice without a restore in between: the attributes to put
    // back are still the ones found first, not our raw ones.
    if (saved_terminal.raw_fd.load() == fd) {
        attributes = saved_terminal.attributes;
    }
    termios raw = attributes;
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | BRKINT | INPCK | ISTRIP);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;

    // Saved before the change, so that a signal arriving in between still
    // finds the attributes to put back.
    saved_terminal.raw_fd.store(-1);
    saved_terminal.attributes = attributes;
    saved_terminal.raw_attributes = raw;
    saved_terminal.raw_fd.store(fd);
    if (saved_terminal.display_fd.load() >= 0) {
        saved_terminal.cursor_owed.store(true);
    }
    // TCSANOW: keys typed before the start are kept for the first prompt.
    if (tcsetattr(fd, TCSANOW, &raw) != 0) {
        saved_terminal.raw_fd.store(-1);
        return false;
    }
    return true;
}

void restore_terminal() noexcept { give_terminal_back(Waiting::allowed); }

void discard_typed_ahead(int fd) {
    if (isatty(fd) == 1) {
        tcflush(fd, TCIFLUSH);
    }
}

}  // namespace platform
