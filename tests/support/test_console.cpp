// The test console: keys from a pipe, the report and the frames into
// anonymous files, and a run of a flow on it.
#include "test_console.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace test_support {
namespace {

[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// The keys are all in the pipe before the test reads them, so the pipe
// must hold them; the default 64 KiB is raised when a test types more.
int key_pipe(std::string_view keys) {
    int fds[2];
    if (::pipe(fds) != 0) {
        fail("pipe");
    }
    // Nothing reads the pipe until this function has returned, so a write that did not fit would
    // block for good.
    if (keys.size() > 65536 && ::fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(keys.size())) < 0) {
        fail("F_SETPIPE_SZ");
    }
    std::size_t done = 0;
    // A write may take only part of the bytes or be interrupted by a signal; done marks where the
    // next one goes on.
    while (done < keys.size()) {
        const ssize_t n = ::write(fds[1], keys.data() + done, keys.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("write to key pipe");
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
    // With the write end closed, a reader that has used up the keys gets the end of input instead
    // of waiting for more.
    return fds[0];
}

}  // namespace

TestConsole::TestConsole(std::string_view keys, int width, int height) {
    key_fd = key_pipe(keys);
    report_fd = ::memfd_create("report", MFD_CLOEXEC);
    // The destructor does not run for an object whose constructor throws, so the key pipe is
    // closed by hand here.
    if (report_fd < 0) {
        ::close(key_fd);
        fail("memfd_create");
    }
    console.screen = console::make_screen(width, height);
    const platform::GlyphTable& glyphs = platform::glyph_table(platform::CharacterSet::single_byte);
    console.glyphs = &glyphs;
    // Descriptor -1 stands for no display; capture_display later replaces this output with one
    // that has a file behind it.
    console.output = platform::make_display(-1, console.screen.width, console.screen.height, glyphs);
    console.input = platform::make_key_input(key_fd, false, glyphs);
    console.report_fd = report_fd;
    console.stdin_redirected = true;
    console.stdout_redirected = true;
}

TestConsole::~TestConsole() {
    ::close(key_fd);
    ::close(report_fd);
    if (display_fd >= 0) {
        ::close(display_fd);
    }
}

namespace {

std::string contents_of(int fd) {
    std::string out;
    // display_fd stays -1 until capture_display is called, and that reads as empty, not as an
    // error.
    if (fd < 0) {
        return out;
    }
    char block[4096];
    for (;;) {
        // pread leaves the file offset alone, so looking at the file in mid-run does not move the
        // place where the next write lands, and it can be repeated. With 5000 bytes the reads
        // start at 0, 4096 and 5000, and the last finds nothing.
        const ssize_t n = ::pread(fd, block, sizeof block, static_cast<off_t>(out.size()));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("read captured file");
        }
        if (n == 0) {
            return out;
        }
        out.append(block, static_cast<std::size_t>(n));
    }
}

}  // namespace

std::string report_of(const TestConsole& test) { return contents_of(test.report_fd); }

void capture_display(TestConsole& test) {
    // A second call keeps the same file, so frames captured earlier remain in display_bytes; only
    // the display object is made anew.
    if (test.display_fd < 0) {
        test.display_fd = ::memfd_create("display", MFD_CLOEXEC);
        if (test.display_fd < 0) {
            fail("memfd_create");
        }
    }
    const console::Screen& screen = test.console.screen;
    const platform::GlyphTable& glyphs = *test.console.glyphs;
    test.console.output = platform::make_display(test.display_fd, screen.width, screen.height, glyphs);
}

std::string display_bytes(const TestConsole& test) { return contents_of(test.display_fd); }

std::vector<std::string> screen_rows(const console::Screen& screen) {
    std::vector<std::string> rows;
    for (int row = 0; row < screen.height; ++row) {
        std::string text = console::row_text(screen, row);
        // For a row of blanks find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole
        // row is erased. For "ab  " it returns 1, and the erase starts at 2.
        text.erase(text.find_last_not_of(' ') + 1);
        rows.push_back(std::move(text));
    }
    return rows;
}

std::string answer_or_break(console::Console& console, std::string_view prompt, console::Echo echo) {
    std::optional<std::string> answer = console::read_answer(console, prompt, echo);
    // break_run must not return: the line after it dereferences the answer, which is empty here.
    if (!answer) console::break_run();
    return std::move(*answer);
}

RunOutcome run_flow(TestConsole& test, const BufferFlow& flow, std::string_view module_field,
                    std::size_t buffer_bytes) {
    // Zero-filled, and it outlives the flow, which sees it only as a span.
    std::vector<std::uint8_t> buffer(buffer_bytes);
    RunOutcome outcome;
    outcome.exit_status =
        console::run_on_console(test.console, module_field, [&](console::Console& console) { flow(console, buffer); });
    // Read after the run has ended, so what was written while ending is included. It is read from
    // the start of the file, not from where this run began.
    outcome.report = report_of(test);
    return outcome;
}

}  // namespace test_support
