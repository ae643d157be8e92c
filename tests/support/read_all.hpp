// What a test reads back from a pipe or a terminal it holds the other end
// of: everything, to the end or to the first read that finds nothing.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <string>

namespace test_support {

// Reads `fd` until read returns 0 (the writers closed their ends, or a
// terminal in non-canonical mode with VMIN 0 has nothing) or fails (EAGAIN
// on a non-blocking descriptor with nothing left).
inline std::string read_all(int fd) {
    std::string out;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) return out;
        out.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace test_support
