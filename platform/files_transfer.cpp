// Moving bytes to and from open files, with the errors turned into
// run-time error numbers. Interrupted calls are always retried.
#include "platform/files.hpp"

#include <algorithm>
#include <cerrno>

#include "platform/files_cache.hpp"

namespace platform {

namespace {

ErrorNumber read_loop(FileSystem& files, int fd, std::uint8_t* data, std::size_t count, std::int64_t offset,
                      std::size_t& got) {
    got = 0;
    while (got < count) {
        const std::int64_t result = retry_interrupted(
            [&] { return files.read_at(fd, data + got, count - got, offset + static_cast<std::int64_t>(got)); });
        if (result < 0) return file_error_number(FileStep::read, static_cast<int>(-result));
        if (result == 0) break;  // end of file
        got += std::min(static_cast<std::size_t>(result), count - got);
    }
    return ErrorNumber::none;
}

}  // namespace

ErrorNumber read_fully(FileSystem& files, int fd, std::uint8_t* data, std::size_t count, std::int64_t offset,
                       std::size_t& got) {
    const ReadCache cache = cache_for_read(files, fd, offset, count);
    const ErrorNumber error = read_loop(files, fd, data, count, offset, got);
    if (cache == ReadCache::drop) drop_read(files, fd, offset, count, got);
    return error;
}

ErrorNumber read_fully_cached(FileSystem& files, int fd, std::uint8_t* data, std::size_t count, std::int64_t offset,
                              std::size_t& got) {
    return read_loop(files, fd, data, count, offset, got);
}

ErrorNumber write_fully(FileSystem& files, int fd, const std::uint8_t* data, std::size_t count, std::int64_t offset,
                        std::size_t& put) {
    put = 0;
    while (put < count) {
        const std::int64_t result = retry_interrupted(
            [&] { return files.write_at(fd, data + put, count - put, offset + static_cast<std::int64_t>(put)); });
        // A write that takes nothing would be retried for ever; the disk has
        // no room for it.
        if (result == 0) return ErrorNumber::disk_full;
        // ENOSPC, EDQUOT and EFBIG are "Disk full" by the errno table.
        if (result < 0) return file_error_number(FileStep::write, static_cast<int>(-result));
        put += std::min(static_cast<std::size_t>(result), count - put);
    }
    return ErrorNumber::none;
}

ErrorNumber file_length(FileSystem& files, int fd, std::int64_t& length) {
    const std::int64_t result = retry_interrupted([&] { return files.length(fd); });
    if (result < 0) return file_error_number(FileStep::length, static_cast<int>(-result));
    length = result;
    return ErrorNumber::none;
}

ErrorNumber truncate_file(FileSystem& files, int fd, std::int64_t length) {
    const int result = retry_interrupted([&] { return files.truncate(fd, length); });
    return result < 0 ? file_error_number(FileStep::truncate, -result) : ErrorNumber::none;
}

ErrorNumber close_file(FileSystem& files, int fd) {
    const int result = files.close(fd);
    // Linux has released the descriptor even when close reports EINTR;
    // calling close again could close a descriptor opened since.
    if (result == 0 || result == -EINTR) return ErrorNumber::none;
    return file_error_number(FileStep::close, -result);
}

}  // namespace platform
