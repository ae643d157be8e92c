// Room reserved ahead for an output: the disk's blocks are set aside at
// once instead of write by write, which spares the file system most of its
// bookkeeping. It is a hint: nothing the user can see depends on it. The
// length grows only with the bytes written, a disk that fills still fails
// the write that does not fit, and the blocks past the end are given back
// before the file is closed (closing keeps them).
#include "platform/files.hpp"

#include <cerrno>

namespace platform {

int FileSystem::reserve(int, std::int64_t, std::int64_t) { return -EOPNOTSUPP; }

std::int64_t FileSystem::free_space(int) { return -EOPNOTSUPP; }

bool reserve_room(FileSystem& files, int fd, std::int64_t length) {
    if (length <= 0) return false;
    // A reservation that fails on a nearly full disk may still take all of
    // the free space: it is asked only when the room is there. Blocks the
    // file already has count as free here, which errs on the safe side.
    const std::int64_t free = files.free_space(fd);
    if (free < length) return false;
    (void)files.reserve(fd, 0, length);
    return true;
}

ErrorNumber release_room(FileSystem& files, int fd) {
    std::int64_t length = 0;
    const ErrorNumber asked = file_length(files, fd, length);
    if (asked != ErrorNumber::none) return asked;
    // Cutting a file to the length it has frees the blocks reserved past it.
    return truncate_file(files, fd, length);
}

}  // namespace platform
