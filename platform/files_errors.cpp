// What a failed file operation's errno means as a run-time error number.
#include "platform/files.hpp"

#include <array>
#include <cerrno>

namespace platform {

namespace {

constexpr ErrorNumber access_error = ErrorNumber::path_file_access_error;  // anything not listed

// One row per errno; `none` in a column means the access error for that step.
struct ErrnoMeaning {
    int error;
    ErrorNumber on_open;   // open_input, open_output
    ErrorNumber on_read;   // read, length
    ErrorNumber on_write;  // write, truncate
    ErrorNumber on_close;
};

using enum ErrorNumber;

// EWOULDBLOCK is EAGAIN on Linux, so one row covers both.
constexpr std::array<ErrnoMeaning, 21> errno_meanings{{
    {ENOENT, path_not_found, none, none, none},  // "Path not found"
    {ENOTDIR, path_not_found, none, none, none},
    {ENAMETOOLONG, bad_file_name, none, none, none},  // "Bad file name"
    {ELOOP, bad_file_name, none, none, none},
    {EACCES, path_file_access_error, none, none, none},
    {EPERM, path_file_access_error, none, none, none},
    {EISDIR, path_file_access_error, none, none, none},
    {EMFILE, path_file_access_error, none, none, none},
    {ENFILE, path_file_access_error, none, none, none},
    {EROFS, permission_denied, permission_denied, permission_denied,
     none},  // "Permission denied", as a write-protected disk
    {ETXTBSY, permission_denied, permission_denied, permission_denied, none},  // held by someone else: a lock
    {EBUSY, permission_denied, permission_denied, permission_denied, none},
    {EAGAIN, permission_denied, permission_denied, permission_denied, none},
    {ENOSPC, too_many_files, none, disk_full, disk_full},  // "Too many files" on creating, else "Disk full"
    {EDQUOT, too_many_files, none, disk_full, disk_full},
    {EFBIG, none, none, disk_full, none},
    {ENXIO, device_unavailable, none, none, none},  // "Device unavailable"
    {ENODEV, device_unavailable, none, none, none},
    {EIO, device_io_error, device_io_error, device_io_error, device_io_error},  // "Device I/O error"
    {ENOMEDIUM, disk_not_ready, disk_not_ready, disk_not_ready, none},          // "Disk not ready"
    {EMEDIUMTYPE, disk_media_error, disk_media_error, disk_media_error, none},  // "Disk-media error"
}};

ErrorNumber column(const ErrnoMeaning& row, FileStep step) {
    switch (step) {
        case FileStep::open_input:
        case FileStep::open_output:
            return row.on_open;
        case FileStep::read:
        case FileStep::length:
            return row.on_read;
        case FileStep::write:
        case FileStep::truncate:
            return row.on_write;
        case FileStep::close:
            return row.on_close;
    }
    return none;
}

}  // namespace

ErrorNumber file_error_number(FileStep step, int error) {
    if (error == 0) return ErrorNumber::none;
    for (const auto& row : errno_meanings) {
        if (row.error == error) {
            const ErrorNumber number = column(row, step);
            return number != ErrorNumber::none ? number : access_error;
        }
    }
    return access_error;
}

}  // namespace platform
