// Drawing on a terminal that refuses bytes for a while: a non-blocking
// descriptor (a parent left O_NONBLOCK on it) whose reader stalls, and one
// that fails outright.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/display.hpp"
#include "pty_pair.hpp"
#include "support/process.hpp"

namespace {

using namespace std::chrono_literals;

const platform::GlyphTable& utf8_glyphs = platform::glyph_table(platform::CharacterSet::utf8);

// A wide screen whose every cell changes from one frame to the next, each
// cell a three-byte glyph: frames of tens of kilobytes, more than a
// pseudo-terminal holds after a few of them.
constexpr int width = 200;
constexpr int height = 60;
constexpr int frames = 40;

std::vector<std::uint8_t> frame_cells(int n) {
    // Shade glyphs and letters by turns, so that no cell stays the same.
    std::vector<std::uint8_t> cells(static_cast<std::size_t>(width * height));
    for (std::size_t i = 0; i < cells.size(); ++i) {
        cells[i] = n % 2 == 0 ? static_cast<std::uint8_t>(0xB0 + i % 3) : static_cast<std::uint8_t>('A' + i % 26);
    }
    return cells;
}

platform::ScreenView view_of(const std::vector<std::uint8_t>& cells, int n) {
    return {width, height, cells, n % height, n % width};
}

// The bytes the frames make, rendered on a display of their own.
std::string expected_stream() {
    platform::Display twin = platform::make_display(-1, width, height, utf8_glyphs);
    std::string out;
    for (int n = 0; n < frames; ++n) {
        const std::vector<std::uint8_t> cells = frame_cells(n);
        out += platform::render_frame(twin, view_of(cells, n), 1);
    }
    return out;
}

// Bytes the drawer sent that wait on the reader's side.
int waiting_bytes(int fd) {
    int count = 0;
    return ioctl(fd, FIONREAD, &count) == 0 ? count : 0;
}

bool full_now(int fd) {
    pollfd watch{fd, POLLOUT, 0};
    return poll(&watch, 1, 0) == 0;
}

TEST(StalledTerminal, NonBlockingDrawingWaitsAndDropsNoByteOfAnyFrame) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    termios raw{};
    ASSERT_EQ(tcgetattr(pty.terminal, &raw), 0);
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(pty.terminal, TCSANOW, &raw), 0);
    ASSERT_EQ(fcntl(pty.terminal, F_SETFL, fcntl(pty.terminal, F_GETFL) | O_NONBLOCK), 0);
    const std::string expected = expected_stream();
    ASSERT_GT(expected.size(), std::size_t{256} << 10) << "frames a pseudo-terminal could hold whole";

    std::atomic<bool> drawn{false};
    std::thread drawer([&] {
        platform::Display display = platform::make_display(pty.terminal, width, height, utf8_glyphs);
        for (int n = 0; n < frames; ++n) {
            const std::vector<std::uint8_t> cells = frame_cells(n);
            platform::draw(display, view_of(cells, n), 1);
        }
        drawn = true;
    });

    // The reader stalls until the terminal takes no more: from then on
    // every write the drawer tries meets EAGAIN. The frames are far more
    // than a pseudo-terminal holds, so a drawer that has begun and not
    // finished while nothing is read has met EAGAIN too, even when the
    // terminal shows room again: the kernel frees room as it moves bytes
    // to the reader's side, without waking the writer until a read.
    const auto give_up = std::chrono::steady_clock::now() + test_support::scaled_for_wrapper(3s);
    while (!full_now(pty.terminal) && !drawn && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::yield();
    }
    const bool stalled = full_now(pty.terminal) || (!drawn && waiting_bytes(pty.controller) > 0);

    std::string received;
    char buffer[65536];
    // Nothing for this long: the drawer has sent all it will send.
    const int silence_ms = static_cast<int>(test_support::scaled_for_wrapper(5000ms).count());
    pollfd watch{pty.controller, POLLIN, 0};
    while (received.size() < expected.size() && poll(&watch, 1, silence_ms) > 0) {
        const ssize_t got = read(pty.controller, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        received.append(buffer, static_cast<std::size_t>(got));
    }
    drawer.join();

    EXPECT_TRUE(stalled) << "the terminal never filled up: nothing was tried";
    ASSERT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected) << "the bytes differ from the frames drawn";
}

TEST(StalledTerminal, AFrameTheTerminalDidNotTakeIsDrawnAgainInFull) {
    // Writing to a descriptor open only for reading fails at once.
    const int refusing = open("/dev/null", O_RDONLY);
    ASSERT_GE(refusing, 0);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);

    std::vector<std::uint8_t> cells(80 * 25, ' ');
    cells[0] = 'A';
    const platform::ScreenView view{80, 25, cells, 0, 1};
    platform::Display display = platform::make_display(refusing, 80, 25, utf8_glyphs);
    platform::draw(display, view, 0);

    // The same view again, now that the terminal takes bytes: it was never
    // shown, so all of it goes out.
    display.fd = ends[1];
    platform::draw(display, view, 0);
    std::string got(4096, '\0');
    const ssize_t n = read(ends[0], got.data(), got.size());
    got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    EXPECT_NE(got.find("\x1b[2J"), std::string::npos) << "not drawn from a cleared screen";
    EXPECT_NE(got.find('A'), std::string::npos);
    close(refusing);
    close(ends[0]);
    close(ends[1]);
}

}  // namespace
