// What the page cache holds of a file and letting it go of a range: the
// seam's defaults, which ask the kernel (every FileSystem, the real one
// and the tests', gets them), and the rules of a read and of the output.
#include "platform/files_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform {

namespace {

// cachestat(2), Linux 6.5 on; the C library has no wrapper for it yet. Its
// number is the same on every architecture but alpha.
#ifdef __NR_cachestat
constexpr long cachestat_call = __NR_cachestat;
#else
constexpr long cachestat_call = 451;
#endif

struct CachestatRange {
    std::uint64_t offset;
    std::uint64_t length;
};

struct Cachestat {
    std::uint64_t cached;
    std::uint64_t dirty;
    std::uint64_t writeback;
    std::uint64_t evicted;
    std::uint64_t recently_evicted;
};

std::int64_t page_bytes() { return ::sysconf(_SC_PAGESIZE); }

std::int64_t page_start(std::int64_t offset, std::int64_t page) { return offset / page * page; }

// The pages that [offset, offset + length) touches, whole or in part.
std::int64_t pages_touched(std::int64_t offset, std::int64_t length, std::int64_t page) {
    const std::int64_t end = (offset + length + page - 1) / page * page;
    return (end - page_start(offset, page)) / page;
}

}  // namespace

int FileSystem::cache_held(int fd, std::int64_t offset, std::int64_t length, CacheHeld& held) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return -errno;
    const std::int64_t end = std::min(offset + length, static_cast<std::int64_t>(info.st_size));
    CachestatRange range{static_cast<std::uint64_t>(offset), static_cast<std::uint64_t>(length)};
    Cachestat stat{};
    if (::syscall(cachestat_call, fd, &range, &stat, 0) != 0) return -errno;
    held.pages = end > offset ? pages_touched(offset, end - offset, page_bytes()) : 0;
    held.cached = static_cast<std::int64_t>(stat.cached);
    held.unwritten = static_cast<std::int64_t>(stat.dirty + stat.writeback);
    return 0;
}

int FileSystem::drop_cached(int fd, std::int64_t offset, std::int64_t length) {
    // posix_fadvise gives the error number instead of setting errno.
    return -::posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_DONTNEED);
}

int FileSystem::read_ahead(int fd, ReadAhead ahead) {
    return -::posix_fadvise(fd, 0, 0, ahead == ReadAhead::on ? POSIX_FADV_NORMAL : POSIX_FADV_RANDOM);
}

int FileSystem::read_soon(int fd, std::int64_t offset, std::int64_t length) {
    return -::posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_WILLNEED);
}

ReadCache cache_for_read(FileSystem& files, int fd, std::int64_t offset, std::size_t count) {
    if (count == 0) return ReadCache::keep;
    const std::int64_t page = page_bytes();
    if (offset == 0) {
        // The file's first read: its own pages decide, all of them there
        // or it drops. It alone reads nothing ahead, in pages of the
        // smallest size, so that the kernel lets go of its first page
        // exactly, and that page's absence answers for the reads after it.
        CacheHeld held;
        if (files.cache_held(fd, 0, static_cast<std::int64_t>(count), held) != 0) return ReadCache::keep;
        if (held.cached >= held.pages) return ReadCache::keep;
        (void)files.read_ahead(fd, ReadAhead::off);
        return ReadCache::drop;
    }
    CacheHeld below;
    const std::int64_t first = page_start(offset, page);
    if (first > 0 && files.cache_held(fd, first - page, page, below) != 0) return ReadCache::keep;
    // Written over just behind the read (in place): the writer's pace lets
    // go of those pages once they are on the disk.
    if (below.unwritten > 0) return ReadCache::keep;
    CacheHeld start;
    if (files.cache_held(fd, 0, page, start) != 0) return ReadCache::keep;
    return start.cached == 0 ? ReadCache::drop : ReadCache::keep;
}

void drop_read(FileSystem& files, int fd, std::int64_t offset, std::size_t count, std::size_t got) {
    if (offset == 0) {
        // Pages of the smallest size: every whole page read goes.
        const std::int64_t page = page_bytes();
        if (got >= static_cast<std::size_t>(page)) (void)files.drop_cached(fd, 0, static_cast<std::int64_t>(got));
        (void)files.read_ahead(fd, ReadAhead::on);
        return;
    }
    // What the kernel reads ahead comes in pages of up to a few MiB, each
    // starting at a multiple of its size, and it lets go of a page only
    // when all of it lies in the range: a window at a time, every page is
    // let go of once the read is past its window.
    const std::int64_t first = offset / writeback_window * writeback_window;
    const std::int64_t end = (offset + static_cast<std::int64_t>(got)) / writeback_window * writeback_window;
    if (got < count) {
        (void)files.drop_cached(fd, first, 0);  // the end of the file: all from here on
    } else if (end > first) {
        (void)files.drop_cached(fd, first, end - first);
    }
}

bool output_was_cached(FileSystem& files, int fd) {
    CacheHeld held;
    if (files.cache_held(fd, 0, writeback_window, held) != 0) return false;
    return held.pages > 0 && held.cached >= held.pages;
}

}  // namespace platform
