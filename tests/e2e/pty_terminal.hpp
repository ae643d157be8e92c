// A program under a pseudo-terminal that a terminal emulator (libvterm)
// watches, so that tests read the screen the way a person would.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/process.hpp"
#include "support/timing_line.hpp"

struct VTerm;
struct VTermScreen;

namespace e2e {

// The end-to-end tests use the shared launchers, scratch files and
// programs as their own.
using namespace test_support;

struct Cursor {
    int row = 0;  // 1-based
    int col = 0;  // 1-based
    friend bool operator==(const Cursor&, const Cursor&) = default;
};

// The terminal's line discipline settings, as tcgetattr gives them.
struct TerminalAttributes {
    std::uint32_t input_flags = 0;
    std::uint32_t output_flags = 0;
    std::uint32_t control_flags = 0;
    std::uint32_t local_flags = 0;
    std::vector<std::uint8_t> control_chars;
    friend bool operator==(const TerminalAttributes&, const TerminalAttributes&) = default;
};

class PtyTerminal {
public:
    // Opens the pseudo-terminal, sets its size, and starts the program with
    // the slave as its controlling terminal and its standard streams
    // (except those the launch redirects). Throws std::runtime_error when
    // the terminal or the process cannot be made.
    explicit PtyTerminal(const Launch& launch);
    ~PtyTerminal();  // kills the program if it still runs
    PtyTerminal(const PtyTerminal&) = delete;
    PtyTerminal& operator=(const PtyTerminal&) = delete;

    pid_t pid() const { return pid_; }

    // Sends bytes as if typed, reading the program's output meanwhile so
    // that neither side can block the other.
    void type(std::string_view bytes);

    // Types `key` again and again, reading output in between, until the
    // program ends: a key wait drops what is typed during its pause, and
    // the pause cannot be seen on the screen. Stops typing once the
    // terminal's settings are back as they were at the start (the program
    // is ending). nullopt after `timeout`.
    std::optional<ExitStatus> press_until_exit(std::string_view key, milliseconds timeout = default_timeout);

    // Reads what the program wrote until `done` holds or the time runs out.
    // True when `done` held.
    bool wait_until(const std::function<bool()>& done, milliseconds timeout = default_timeout);

    // Resizes the terminal as a window resize does: the emulator's screen
    // first, then the pseudo-terminal, which sends the program SIGWINCH.
    void resize(int width, int height);

    // Reads for all of `span` whatever comes: gives the program time, or
    // shows that nothing comes. The span is not stretched for the build:
    // nothing a test asserts may depend on the program being done by then.
    void read_for(milliseconds span);

    // Shorthands on wait_until.
    bool wait_for_row(int row, std::string_view text, milliseconds timeout = default_timeout);
    bool wait_for_text(std::string_view text, milliseconds timeout = default_timeout);
    bool wait_for_cursor(Cursor cursor, milliseconds timeout = default_timeout);
    // The terminal has been sent `tail` last (a teletype's output, where
    // the screen says little of what came in which order).
    bool wait_for_tail(std::string_view tail, milliseconds timeout = default_timeout);

    // Waits for the program to end, then reads the rest of its output.
    // nullopt when it still runs after `timeout`.
    std::optional<ExitStatus> wait_exit(milliseconds timeout = default_timeout);

    // Row n (1-based) as UTF-8, trailing blanks removed.
    std::string row(int n) const;
    // Every row, numbered, for failure messages.
    std::string screen_dump() const;
    Cursor cursor() const;
    bool cursor_visible() const { return cursor_visible_; }
    int bells() const { return bells_; }
    int width() const { return width_; }
    int height() const { return height_; }

    // Whole seconds since the program was started: read once it has
    // ended, the most its timing line can show (timing_line.hpp).
    long seconds_so_far() const { return clock_.whole_seconds(); }

    // Every byte read from the master so far: what the terminal was sent,
    // not only what it shows.
    const std::string& output() const { return output_; }

    TerminalAttributes attributes() const;
    // As they were before the program started.
    const TerminalAttributes& attributes_at_start() const { return attributes_at_start_; }

private:
    // Reads what is there within `wait` and feeds it to the emulator.
    // False once the slave side is closed and everything has been read.
    bool pump(milliseconds wait);
    static int on_bell(void* user);
    static int on_property(int property, void* value, void* user);

    RunClock clock_;  // before the program starts
    int master_ = -1;
    pid_t pid_ = -1;
    std::optional<ExitStatus> status_;
    bool drained_ = false;
    int width_ = 80;
    int height_ = 25;
    int bells_ = 0;
    bool cursor_visible_ = true;
    VTerm* vterm_ = nullptr;
    VTermScreen* screen_ = nullptr;
    TerminalAttributes attributes_at_start_;
    std::string output_;
};

}  // namespace e2e
