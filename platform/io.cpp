// Raw output to a descriptor, for the frames, the report and the cursor
// sequence the terminal's undo sends.
#include <cerrno>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include "platform/io.hpp"

namespace platform {

namespace {

// No limit on the wait for a descriptor that refuses bytes for a moment.
constexpr long no_limit = -1;

// Milliseconds since `start` on the monotonic clock (safe in a handler).
long elapsed_ms(const timespec& start) noexcept {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
}

// A descriptor left non-blocking (by a parent, or shared with one) refuses
// bytes for a moment when its reader is slow: wait until it takes more, or
// `wait_ms` is over. A signal ends the wait early; the caller looks again.
// Only poll: this also runs in signal handlers.
bool wait_writable(int fd, long wait_ms) noexcept {
    pollfd watch{};
    watch.fd = fd;
    watch.events = POLLOUT;
    const int got = poll(&watch, 1, static_cast<int>(wait_ms));
    // POLLERR or POLLHUP too: the next write says what is wrong.
    return got > 0 || (got < 0 && errno == EINTR);
}

// Both writes: all of `bytes`, waiting for room `limit_ms` at most in all
// (no_limit: as long as it takes).
bool write_looping(int fd, std::string_view bytes, long limit_ms) noexcept {
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t put = ::write(fd, data, left);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                return false;
            }
            const long wait_ms = limit_ms == no_limit ? no_limit : limit_ms - elapsed_ms(start);
            if ((limit_ms == no_limit || wait_ms > 0) && wait_writable(fd, wait_ms)) {
                continue;
            }
            return false;
        }
        if (put == 0) {
            return false;
        }
        data += put;
        left -= static_cast<std::size_t>(put);
    }
    return true;
}

}  // namespace

bool write_all(int fd, std::string_view bytes) noexcept { return write_looping(fd, bytes, no_limit); }

bool write_within(int fd, std::string_view bytes, std::chrono::milliseconds wait) noexcept {
    const auto limit_ms = static_cast<long>(wait.count());
    return write_looping(fd, bytes, limit_ms);
}

bool is_terminal(int fd) { return isatty(fd) == 1; }

}  // namespace platform
