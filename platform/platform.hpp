// Our stand-in for the PC and DOS on Linux: the terminal (raw mode, keys,
// drawing), POSIX files and their errors, the clock. Nothing outside this
// folder includes a system header for these.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// ---------------------------------------------------------------- clock

struct TimeOfDay {
    int hours = 0;       // 0..23
    int minutes = 0;     // 0..59
    int seconds = 0;     // 0..59
    int hundredths = 0;  // 0..99
};

// Local time of day from the system clock.
TimeOfDay time_of_day();

using Clock = std::chrono::steady_clock;

void pause_for(std::chrono::milliseconds duration);

// ---------------------------------------------------------------- raw output

// Writes all of `bytes` to `fd`, looping on partial writes and EINTR.
// Returns false when the descriptor refuses them; callers that must not
// fail (the report, the key wait) ignore it.
bool write_all(int fd, std::string_view bytes);

// ---------------------------------------------------------------- the terminal

// What the run found at start: where keys come from, where the screen is
// drawn, and whether standard input and output are redirected.
struct TerminalSetup {
    int input_fd = 0;             // always standard input
    bool input_is_terminal = false;
    int display_fd = -1;          // -1: no live screen (plain mode)
    bool display_owned = false;   // display_fd is /dev/tty, opened by us
    int width = 80;               // the terminal's size at start, else 80 by 25
    int height = 25;
    bool utf8 = true;             // the locale's character set is UTF-8
    bool stdin_redirected = false;
    bool stdout_redirected = false;
};

// Looks at standard input and output, /dev/tty, the size, TERM and the
// locale. Opens /dev/tty when standard output is not a terminal.
TerminalSetup probe_terminal();

// Installs the handlers that give the terminal back when the process is
// ended by SIGTERM, SIGHUP, SIGQUIT or dies of a fault, then re-raise.
// SIGTSTP gives the terminal back and stops; SIGCONT puts raw mode back
// and asks for a full redraw (take_redraw_request). Call before
// enter_raw_mode.
void install_signal_handlers();

// True once after the process was continued from a stop: the screen must
// be drawn in full again. Clears the request.
bool take_redraw_request();

// Saves the attributes of `fd` (a terminal) and switches it to raw mode:
// no echo, no canonical input, no signal keys, no output processing.
// Returns false when `fd` is not a terminal; nothing is changed then.
bool enter_raw_mode(int fd);

// The descriptor the screen is drawn on, where restore_terminal shows the
// cursor again; -1 for none.
void register_display_fd(int fd);

// Puts back the attributes saved by enter_raw_mode and shows the cursor.
// Safe to call more than once, and from a signal handler.
void restore_terminal();

// Drops every byte typed on terminal `fd` and not yet read.
void discard_typed_ahead(int fd);

// ---------------------------------------------------------------- keys

enum class KeyKind : std::uint8_t {
    Char,       // a character 32..255 for the line, in `ch`
    Enter,
    Backspace,
    Del,
    Left,
    Right,
    Home,
    End,
    Esc,
    Ins,
    Break,      // Ctrl-C
    Redraw,     // no key: continued after a stop, the screen needs drawing again
};

struct Key {
    KeyKind kind = KeyKind::Char;
    std::uint8_t ch = 0;
    friend bool operator==(const Key&, const Key&) = default;
};

// Turns the bytes a terminal sends into keys. Pure: it is fed bytes and
// told when the wait for the rest of a sequence ran out.
struct KeyDecoder {
    std::string pending;          // an Esc and what followed it so far
    bool after_cr = false;        // an LF right after CR is dropped (CR LF is one Enter)
};

// Feeds one byte; appends the keys it completes to `out`.
void feed_byte(KeyDecoder& decoder, std::uint8_t byte, std::vector<Key>& out);

// True while an Esc or an unfinished sequence waits for more bytes.
bool awaiting_more(const KeyDecoder& decoder);

// The short wait after an Esc ran out, or input ended: a lone Esc becomes
// the Esc key, an unfinished sequence is dropped.
void expire(KeyDecoder& decoder, std::vector<Key>& out);

// Keys read from a descriptor: a terminal in raw mode, or a pipe or file
// whose bytes are taken as if typed.
struct KeyInput {
    int fd = 0;
    bool terminal = false;
    KeyDecoder decoder;
    std::vector<Key> ready;       // decoded, not yet handed out (front first)
    std::size_t next = 0;
    bool at_end = false;
};

KeyInput make_key_input(int fd, bool terminal);

// Blocks for the next key. Returns nullopt when the input has ended. On a
// terminal, a continue after a stop ends the wait with KeyKind::Redraw.
std::optional<Key> read_key(KeyInput& input);

// Drops the keys already decoded and, on a terminal, every byte typed ahead.
void discard_keys(KeyInput& input);

// Waits for any one byte or sequence (the key wait). Returns at end of
// input. A continue after a stop does not end it.
void wait_for_any_key(KeyInput& input);

// ---------------------------------------------------------------- drawing

// What the renderer draws: cells of 8-bit characters (code page 437) and
// the visible cursor, all 0-based.
struct ScreenView {
    int width = 80;
    int height = 25;
    std::span<const std::uint8_t> cells;   // width * height, row by row
    int cursor_row = 0;
    int cursor_col = 0;
};

// The glyph of a code page 437 byte as UTF-8, or a plain ASCII stand-in
// when the terminal's character set is not UTF-8.
std::string_view glyph(std::uint8_t byte, bool utf8);

// The terminal side of the screen: what it shows now, to draw only changes.
struct Display {
    int fd = -1;                    // -1: nothing is drawn
    bool utf8 = true;
    int width = 80;
    int height = 25;
    std::vector<std::uint8_t> shown;   // empty until the first frame
    int shown_cursor_row = -1;
    int shown_cursor_col = -1;
    Clock::time_point last_draw{};
};

Display make_display(int fd, int width, int height, bool utf8);

// The bytes that bring the terminal from what `display` shows to `view`,
// ringing the bell `beeps` times; records the view as shown. Pure apart
// from `display`.
std::string render_frame(Display& display, const ScreenView& view, int beeps);

// Renders and writes the frame in one write. Does nothing without a fd.
void draw(Display& display, const ScreenView& view, int beeps);

// Forgets what the terminal shows, so that the next frame redraws it all
// (after the terminal was handed to another program and back).
void invalidate(Display& display);

// ---------------------------------------------------------------- files

// A failed file operation as the errno value that the system gave.
// The file system seam: every file operation of the programs goes through
// it, so that tests can script faults. Results are >= 0, or -errno.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool is_directory = false;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

enum class OpenFor : std::uint8_t {
    reading_create,   // read only; an empty file is created when missing
    writing_create,   // write only; created when missing, never emptied
};

class FileSystem {
public:
    virtual ~FileSystem() = default;
    virtual int open(const std::string& path, OpenFor mode) = 0;
    virtual std::int64_t read_at(int fd, std::uint8_t* data, std::size_t count, std::int64_t offset) = 0;
    virtual std::int64_t write_at(int fd, const std::uint8_t* data, std::size_t count, std::int64_t offset) = 0;
    virtual std::int64_t length(int fd) = 0;
    virtual int identify(int fd, FileIdentity& identity) = 0;
    virtual int truncate(int fd, std::int64_t length) = 0;
    virtual int close(int fd) = 0;
    // Whether a name exists (any kind of file), and the names in a directory,
    // for looking names up without regard to case.
    virtual bool exists(const std::string& path) = 0;
    virtual std::vector<std::string> list_directory(const std::string& path) = 0;
};

// The real file system: POSIX calls.
FileSystem& system_files();

// What an operation on a file was doing when it failed; the same errno can
// mean different things then.
enum class FileStep : std::uint8_t { open_input, open_output, read, write, length, close, truncate };

// The run-time error number for a failed file operation (errno -> number).
int file_error_number(FileStep step, int error);

// An open file of the pass, or the error number that opening it gave.
struct OpenedFile {
    int fd = -1;
    int error = 0;              // 0 when opened
    std::string path;           // the name as found on disk
    FileIdentity identity;
};

// Opens the input file: first as spelled, then looked up component by
// component without regard to case; created empty with the typed spelling
// when missing. Refuses names with * ? or a control byte (64).
OpenedFile open_input(FileSystem& files, const std::string& typed_name);

// Opens the output file the same way. A name equal to the input's without
// regard to case is the input's file.
OpenedFile open_output(FileSystem& files, const std::string& typed_name,
                       const std::string& typed_input_name, const OpenedFile& input);

// Reads up to `count` bytes at `offset`, looping on EINTR and short reads
// until `count` bytes or the end of the file. `got` is what was read, also
// when an error ends the read. Returns 0 or a run-time error number.
int read_fully(FileSystem& files, int fd, std::uint8_t* data, std::size_t count,
               std::int64_t offset, std::size_t& got);

// Writes `count` bytes at `offset`, retrying partial writes and EINTR.
// `put` is what the file took, also on failure. A write that takes nothing,
// or fails with ENOSPC, EDQUOT or EFBIG, is "Disk full" (61).
// Returns 0 or a run-time error number.
int write_fully(FileSystem& files, int fd, const std::uint8_t* data, std::size_t count,
                std::int64_t offset, std::size_t& put);

// The length of an open file. Returns 0 or a run-time error number.
int file_length(FileSystem& files, int fd, std::int64_t& length);

// Cuts an open file to `length` bytes. Returns 0 or a run-time error number.
int truncate_file(FileSystem& files, int fd, std::int64_t length);

// Closes, retrying nothing (a close that failed has still closed the fd).
// Returns 0 or a run-time error number.
int close_file(FileSystem& files, int fd);

}  // namespace platform
