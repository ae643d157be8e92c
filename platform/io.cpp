// Raw output to a descriptor, for the frames and the report.
#include <cerrno>
#include <poll.h>
#include <unistd.h>

#include "platform/io.hpp"

namespace platform {

namespace {

// A descriptor left non-blocking (by a parent, or shared with one) refuses
// bytes for a moment when its reader is slow: wait until it takes more.
// Only poll: this also runs in signal handlers.
bool wait_writable(int fd) noexcept {
    pollfd watch{};
    watch.fd = fd;
    watch.events = POLLOUT;
    for (;;) {
        const int got = poll(&watch, 1, -1);
        if (got > 0) {
            // POLLERR or POLLHUP too: the next write says what is wrong.
            return true;
        }
        if (got < 0 && errno != EINTR) {
            return false;
        }
    }
}

}  // namespace

bool write_all(int fd, std::string_view bytes) noexcept {
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t put = ::write(fd, data, left);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_writable(fd)) {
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

bool is_terminal(int fd) { return isatty(fd) == 1; }

}  // namespace platform
