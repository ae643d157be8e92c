// Raw output to a descriptor: the one place that loops on partial writes.
#pragma once

#include <string_view>

namespace platform {

// Writes all of `bytes` to `fd`, looping on partial writes and EINTR, and
// waiting with poll while a non-blocking descriptor says EAGAIN. Returns
// false when the descriptor refuses them; callers that must not fail (the
// report, the key wait) ignore it. Safe in a signal handler.
bool write_all(int fd, std::string_view bytes) noexcept;

// Whether `fd` is a terminal. A line written to one ends in CR LF, since
// no raw-mode terminal turns LF into it; to a pipe or a file, in LF alone.
bool is_terminal(int fd);

}  // namespace platform
