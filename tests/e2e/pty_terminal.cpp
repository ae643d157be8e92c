// A program on a pseudo-terminal, its output fed to libvterm, and the
// waits on what the screen shows.
#include "pty_terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string(what) + ": " + std::strerror(errno)); }

void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

TerminalAttributes attributes_of(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) fail("tcgetattr");
    TerminalAttributes a;
    a.input_flags = static_cast<std::uint32_t>(t.c_iflag);
    a.output_flags = static_cast<std::uint32_t>(t.c_oflag);
    a.control_flags = static_cast<std::uint32_t>(t.c_cflag);
    a.local_flags = static_cast<std::uint32_t>(t.c_lflag);
    a.control_chars.assign(std::begin(t.c_cc), std::end(t.c_cc));
    return a;
}

milliseconds left_until(Clock::time_point deadline) {
    return std::max(milliseconds{0}, std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
}

// In the child: the slave becomes the controlling terminal of a new
// session and the standard streams, except those redirected.
[[noreturn]] void start_child(const Launch& launch, const ChildImage& image, int slave, int stdin_pipe) {
    ::setsid();
    if (::ioctl(slave, TIOCSCTTY, 0) != 0) ::_exit(125);

    int in = slave;
    if (stdin_pipe >= 0) {
        in = stdin_pipe;
    } else if (!launch.stdin_file.empty()) {
        in = ::open(launch.stdin_file.c_str(), O_RDONLY);
        if (in < 0) ::_exit(125);
    }
    int out = slave;
    if (!launch.stdout_file.empty()) {
        out = ::open(launch.stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0) ::_exit(125);
    }
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(slave, 2);
    for (int fd : {slave, in, out}) {
        if (fd > 2) ::close(fd);
    }
    exec_child(launch, image);
}

}  // namespace

PtyTerminal::PtyTerminal(const Launch& launch) : width_(launch.width), height_(launch.height) {
    ChildImage image;
    make_child_image(launch, image);

    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) fail("posix_openpt");
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) fail("grantpt/unlockpt");
    const char* name = ::ptsname(master_);
    if (name == nullptr) fail("ptsname");
    // Held open until the child has its own copy, so that the master never
    // sees a closed slave before the program has even started.
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) fail("open the slave");

    winsize size{};
    size.ws_row = static_cast<unsigned short>(height_);
    size.ws_col = static_cast<unsigned short>(width_);
    if (::ioctl(master_, TIOCSWINSZ, &size) != 0) fail("TIOCSWINSZ");
    attributes_at_start_ = attributes_of(master_);

    int stdin_pipe[2] = {-1, -1};
    if (launch.stdin_bytes) {
        ignore_broken_pipes();
        if (launch.stdin_bytes->size() > 65536) throw std::runtime_error("stdin_bytes: more than a pipe holds");
        if (::pipe2(stdin_pipe, O_CLOEXEC) != 0) fail("pipe2");
    }

    vterm_ = vterm_new(height_, width_);
    vterm_set_utf8(vterm_, 1);
    // Answers to the program's queries (cursor position and the like) go
    // back to it as a real terminal's would.
    vterm_output_set_callback(
        vterm_,
        [](const char* s, size_t len, void* user) {
            auto* self = static_cast<PtyTerminal*>(user);
            if (self->master_ >= 0) {
                [[maybe_unused]] const ssize_t n = ::write(self->master_, s, len);
            }
        },
        this);
    screen_ = vterm_obtain_screen(vterm_);
    static const VTermScreenCallbacks callbacks = [] {
        VTermScreenCallbacks c{};
        c.bell = &PtyTerminal::on_bell;
        c.settermprop = [](VTermProp prop, VTermValue* value, void* user) {
            return PtyTerminal::on_property(static_cast<int>(prop), value, user);
        };
        return c;
    }();
    vterm_screen_set_callbacks(screen_, &callbacks, this);
    vterm_screen_reset(screen_, 1);

    pid_ = run_in_child([&]() -> int { start_child(launch, image, slave, stdin_pipe[0]); });
    if (pid_ < 0) fail("fork");
    ::close(slave);

    if (launch.stdin_bytes) {
        ::close(stdin_pipe[0]);
        const std::string& bytes = *launch.stdin_bytes;
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(stdin_pipe[1], bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(stdin_pipe[1]);
    }
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtyTerminal::~PtyTerminal() {
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (master_ >= 0) ::close(master_);
    if (vterm_ != nullptr) vterm_free(vterm_);
}

int PtyTerminal::on_bell(void* user) {
    ++static_cast<PtyTerminal*>(user)->bells_;
    return 1;
}

int PtyTerminal::on_property(int property, void* value, void* user) {
    if (property == VTERM_PROP_CURSORVISIBLE) {
        static_cast<PtyTerminal*>(user)->cursor_visible_ = static_cast<VTermValue*>(value)->boolean != 0;
    }
    return 1;
}

bool PtyTerminal::pump(milliseconds wait) {
    if (drained_) return false;
    pollfd pfd{master_, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(wait.count()));
    if (ready <= 0) return true;
    char buffer[8192];
    while (true) {
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n > 0) {
            output_.append(buffer, static_cast<std::size_t>(n));
            vterm_input_write(vterm_, buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return true;
        // EIO: every slave descriptor is closed and nothing is left to read.
        drained_ = true;
        return false;
    }
}

void PtyTerminal::type(std::string_view bytes) {
    const auto deadline = Clock::now() + scaled_for_wrapper(default_timeout);
    while (!bytes.empty()) {
        const ssize_t n = ::write(master_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // EIO: the program has closed the terminal; the keys go nowhere.
        if (n < 0 && errno == EIO) return;
        if (n < 0 && errno != EAGAIN) fail("write to the terminal");
        if (Clock::now() >= deadline) throw std::runtime_error("typing: the program reads nothing");
        pump(milliseconds{10});
    }
    pump(milliseconds{0});
}

bool PtyTerminal::wait_until(const std::function<bool()>& done, milliseconds timeout) {
    const auto deadline = Clock::now() + scaled_for_wrapper(timeout);
    while (true) {
        if (done()) return true;
        const auto left = left_until(deadline);
        if (left.count() == 0) return false;
        // Short slices: some conditions (the terminal's settings, the
        // child's end) change without any output to wake the poll.
        if (!pump(std::min(left, milliseconds{20}))) {
            // Nothing more can arrive; one last look.
            return done();
        }
    }
}

void PtyTerminal::resize(int width, int height) {
    width_ = width;
    height_ = height;
    vterm_set_size(vterm_, height_, width_);
    winsize size{};
    size.ws_row = static_cast<unsigned short>(height_);
    size.ws_col = static_cast<unsigned short>(width_);
    if (::ioctl(master_, TIOCSWINSZ, &size) != 0) fail("TIOCSWINSZ");
}

void PtyTerminal::read_for(milliseconds span) {
    // Not stretched for the build: nothing is waited for, so a slower
    // build needs no longer span, and tests that type in steps stay quick.
    const auto deadline = Clock::now() + span;
    for (auto left = left_until(deadline); left.count() > 0; left = left_until(deadline)) {
        if (!pump(std::min(left, milliseconds{20}))) return;
    }
}

bool PtyTerminal::wait_for_row(int n, std::string_view text, milliseconds timeout) {
    return wait_until([&] { return row(n) == text; }, timeout);
}

bool PtyTerminal::wait_for_text(std::string_view text, milliseconds timeout) {
    return wait_until([&] { return screen_dump().find(text) != std::string::npos; }, timeout);
}

bool PtyTerminal::wait_for_tail(std::string_view tail, milliseconds timeout) {
    return wait_until([&] { return output().ends_with(tail); }, timeout);
}

bool PtyTerminal::wait_for_cursor(Cursor where, milliseconds timeout) {
    return wait_until([&] { return cursor() == where; }, timeout);
}

std::optional<ExitStatus> PtyTerminal::wait_exit(milliseconds timeout) {
    const auto deadline = Clock::now() + scaled_for_wrapper(timeout);
    while (!status_) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            status_ = decode_wait_status(status);
            break;
        }
        const auto left = left_until(deadline);
        if (left.count() == 0) return std::nullopt;
        // Short slices: the child's end shows up in waitpid, not on the master.
        if (!pump(std::min(left, milliseconds{10}))) ::poll(nullptr, 0, 5);
    }
    // What the program wrote last may still be on its way through the
    // terminal; the master reports EIO once all of it has been read.
    const auto drain_deadline = Clock::now() + scaled_for_wrapper(milliseconds{1000});
    while (pump(std::min(left_until(drain_deadline), milliseconds{50}))) {
        if (left_until(drain_deadline).count() == 0) break;
    }
    return status_;
}

std::optional<ExitStatus> PtyTerminal::press_until_exit(std::string_view key, milliseconds timeout) {
    // The waits below stretch their slices once more under a factor; that
    // only makes the keys come slower and a hung program fail later.
    const auto deadline = Clock::now() + scaled_for_wrapper(timeout);
    while (true) {
        // Once the program has given the terminal back it is on its way out;
        // a key typed now would be echoed by the terminal onto the screen.
        if (attributes() == attributes_at_start_) return wait_exit(left_until(deadline));
        type(key);
        const auto left = left_until(deadline);
        if (auto status = wait_exit(std::min(left, milliseconds{100}))) return status;
        if (left.count() == 0) return std::nullopt;
    }
}

std::string PtyTerminal::row(int n) const {
    std::string text;
    if (n < 1 || n > height_) return text;
    for (int col = 0; col < width_; ++col) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen_, VTermPos{n - 1, col}, &cell);
        // The right half of a wide character has no characters of its own.
        if (cell.chars[0] == static_cast<std::uint32_t>(-1)) continue;
        if (cell.chars[0] == 0) {
            text += ' ';
            continue;
        }
        for (std::uint32_t c : cell.chars) {
            if (c == 0) break;
            append_utf8(text, c);
        }
    }
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

std::string PtyTerminal::screen_dump() const {
    std::string dump;
    for (int n = 1; n <= height_; ++n) {
        dump += (n < 10 ? " " : "") + std::to_string(n) + "|" + row(n) + "\n";
    }
    const Cursor at = cursor();
    dump += "cursor " + std::to_string(at.row) + "," + std::to_string(at.col) + "\n";
    return dump;
}

Cursor PtyTerminal::cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &pos);
    return Cursor{pos.row + 1, pos.col + 1};
}

TerminalAttributes PtyTerminal::attributes() const { return attributes_of(master_); }

}  // namespace e2e
