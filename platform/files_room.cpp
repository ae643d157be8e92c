// The pace of an output's writer: room reserved ahead of it and writeback
// started behind it, a window at a time, and the wait for the disk at the
// end.
//
// Room: the disk's blocks are set aside a window at a time instead of
// write by write, which spares the file system most of its bookkeeping.
// It is a hint: nothing the user can see depends on it. The length grows
// only with the bytes written, a disk that fills still fails the write
// that does not fit, and the blocks past the end are given back before the
// file is closed (closing keeps them). Only two windows are ever reserved
// past what is written, which bounds what a killed run leaves held.
//
// Writeback: once a window is written its writeback is started, and the
// writer waits for the window before it, so the dirty pages never pile up
// and the disk works while the pass does. The sync at the end then has
// little left to wait for, and a disk that fails at writeback is seen as
// any failed write is.
//
// Cache: once the writer has waited for a window, its pages are on the
// disk and are let go of, unless the output was in the cache before the
// pass (files_cache.hpp). The pace leaves its last two windows there.
#include <algorithm>
#include <cerrno>

#include "platform/files.hpp"
#include "platform/files_cache.hpp"

namespace platform {

namespace {

// What a file system that cannot do it answers: nothing to report.
bool unsupported(int error) { return error == EOPNOTSUPP || error == ENOSYS || error == EINVAL || error == ESPIPE; }

ErrorNumber written_back_error(int result) {
    if (result >= 0 || unsupported(-result)) return ErrorNumber::none;
    return file_error_number(FileStep::write, -result);
}

// How far a writeback call goes: started only, or also waited for.
enum class WriteBack : std::uint8_t { start, start_and_wait };

ErrorNumber write_back(FileSystem& files, int fd, std::int64_t start, WriteBack how) {
    const bool wait = how == WriteBack::start_and_wait;
    return written_back_error(retry_interrupted([&] { return files.write_back(fd, start, writeback_window, wait); }));
}

// Room up to two windows past `written`, within what was asked for. A
// window the disk reports no room for is not asked, nor any after it.
void reserve_ahead(FileSystem& files, int fd, OutputPace& pace, std::int64_t written) {
    const std::int64_t target = std::min(pace.room_for, (written / room_window + 2) * room_window);
    if (target <= pace.reserved_to) return;
    // A reservation that fails on a nearly full disk may still take all of
    // the free space: it is asked only when the room is there. Blocks the
    // file already has count as free here, which errs on the safe side.
    const std::int64_t free = files.free_space(fd);
    if (free < target - pace.reserved_to) {
        pace.room_for = pace.reserved_to;
        return;
    }
    (void)files.reserve(fd, pace.reserved_to, target - pace.reserved_to);
    pace.reserved = true;
    pace.reserved_to = target;
}

}  // namespace

int FileSystem::reserve(int, std::int64_t, std::int64_t) { return -EOPNOTSUPP; }

std::int64_t FileSystem::free_space(int) { return -EOPNOTSUPP; }

int FileSystem::write_back(int, std::int64_t, std::int64_t, bool) { return -EOPNOTSUPP; }

int FileSystem::sync_data(int) { return -EOPNOTSUPP; }

OutputPace start_output(FileSystem& files, int fd, std::int64_t length, bool reserve) {
    OutputPace pace;
    pace.keep_cached = output_was_cached(files, fd);
    if (reserve && length > 0) {
        pace.room_for = length;
        reserve_ahead(files, fd, pace, 0);
    }
    return pace;
}

ErrorNumber pace_output(FileSystem& files, int fd, OutputPace& pace, std::int64_t written) {
    if (pace.room_for > pace.reserved_to) reserve_ahead(files, fd, pace, written);
    while (written - pace.written_back >= writeback_window) {
        const std::int64_t start = pace.written_back;
        ErrorNumber error = write_back(files, fd, start, WriteBack::start);
        if (error == ErrorNumber::none && start >= writeback_window) {
            const std::int64_t before = start - writeback_window;
            error = write_back(files, fd, before, WriteBack::start_and_wait);
            // On the disk now: its pages are let go of, a hint whose
            // failure changes nothing.
            if (error == ErrorNumber::none && !pace.keep_cached) (void)files.drop_cached(fd, before, writeback_window);
        }
        if (error != ErrorNumber::none) return error;
        pace.written_back = start + writeback_window;
    }
    return ErrorNumber::none;
}

ErrorNumber sync_output(FileSystem& files, int fd) {
    return written_back_error(retry_interrupted([&] { return files.sync_data(fd); }));
}

ErrorNumber release_room(FileSystem& files, int fd) {
    std::int64_t length = 0;
    const ErrorNumber asked = file_length(files, fd, length);
    if (asked != ErrorNumber::none) return asked;
    // Cutting a file to the length it has frees the blocks reserved past it.
    return truncate_file(files, fd, length);
}

}  // namespace platform
