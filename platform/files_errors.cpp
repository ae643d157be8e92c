// What a failed file operation's errno means as a run-time error number.
#include "platform/platform.hpp"

#include <array>
#include <cerrno>

namespace platform {

namespace {

constexpr int access_error = 75;   // "Path/File access error": anything not listed

// One row per errno; a 0 in a column means the access error for that step.
struct ErrnoMeaning {
    int error;
    int on_open;       // open_input, open_output
    int on_read;       // read, length
    int on_write;      // write, truncate
    int on_close;
};

// EWOULDBLOCK is EAGAIN on Linux, so one row covers both.
constexpr std::array<ErrnoMeaning, 21> errno_meanings{{
    {ENOENT, 76, 0, 0, 0},         // "Path not found"
    {ENOTDIR, 76, 0, 0, 0},
    {ENAMETOOLONG, 64, 0, 0, 0},   // "Bad file name"
    {ELOOP, 64, 0, 0, 0},
    {EACCES, 75, 0, 0, 0},
    {EPERM, 75, 0, 0, 0},
    {EISDIR, 75, 0, 0, 0},
    {EMFILE, 75, 0, 0, 0},
    {ENFILE, 75, 0, 0, 0},
    {EROFS, 70, 70, 70, 0},        // "Permission denied", as a write-protected disk
    {ETXTBSY, 70, 70, 70, 0},      // held by someone else: a lock
    {EBUSY, 70, 70, 70, 0},
    {EAGAIN, 70, 70, 70, 0},
    {ENOSPC, 67, 0, 61, 61},       // "Too many files" on creating, else "Disk full"
    {EDQUOT, 67, 0, 61, 61},
    {EFBIG, 0, 0, 61, 0},
    {ENXIO, 68, 0, 0, 0},          // "Device unavailable"
    {ENODEV, 68, 0, 0, 0},
    {EIO, 57, 57, 57, 57},         // "Device I/O error"
    {ENOMEDIUM, 71, 71, 71, 0},    // "Disk not ready"
    {EMEDIUMTYPE, 72, 72, 72, 0},  // "Disk-media error"
}};

int column(const ErrnoMeaning& row, FileStep step) {
    switch (step) {
    case FileStep::open_input:
    case FileStep::open_output: return row.on_open;
    case FileStep::read:
    case FileStep::length: return row.on_read;
    case FileStep::write:
    case FileStep::truncate: return row.on_write;
    case FileStep::close: return row.on_close;
    }
    return 0;
}

}  // namespace

int file_error_number(FileStep step, int error) {
    if (error == 0) return 0;
    for (const auto& row : errno_meanings) {
        if (row.error == error) {
            const int number = column(row, step);
            return number != 0 ? number : access_error;
        }
    }
    return access_error;
}

}  // namespace platform
