// Raw output to a descriptor, for the frames and the report.
#include <cerrno>
#include <unistd.h>

#include "platform/io.hpp"

namespace platform {

bool write_all(int fd, std::string_view bytes)
{
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t put = ::write(fd, data, left);
        if (put < 0) {
            if (errno == EINTR) {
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

}  // namespace platform
