// Raw output to a descriptor: the one place that loops on partial writes.
#pragma once

#include <chrono>
#include <string_view>

namespace platform {

// Writes all of `bytes` to `fd`, looping on partial writes and EINTR, and
// waiting with poll, as long as it takes, while a non-blocking descriptor
// says EAGAIN. Returns false when the descriptor refuses them, and each
// caller says what then. It waits for ever on a terminal that takes
// nothing: a signal handler that must not wait uses write_within.
bool write_all(int fd, std::string_view bytes) noexcept;

// The same on a non-blocking `fd`, waiting for room `wait` at most in all
// (zero: not at all); false when the bytes did not all go out in that
// time. Only poll, write and the clock: safe in a signal handler.
bool write_within(int fd, std::string_view bytes, std::chrono::milliseconds wait) noexcept;

// Whether `fd` is a terminal. A line written to one ends in CR LF, since
// no raw-mode terminal turns LF into it; to a pipe or a file, in LF alone.
bool is_terminal(int fd);

}  // namespace platform
