// POSIX files behind a seam: every file operation of the programs goes
// through FileSystem, so that tests can script faults; the name rules and
// the case-blind lookup; full reads and writes; errno to error numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/errors.hpp"

namespace platform {

// What identifies an open file: two names of one file give the same identity.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool is_directory = false;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

enum class OpenFor : std::uint8_t {
    reading_create,   // read only; an empty file is created when missing
    writing_create,   // write only; created when missing, never emptied
};

// The file system seam: every file operation of the programs goes through
// it, so that tests can script faults. A failure is always the negated
// errno that the system gave (-EINTR included: the callers below retry it).
class FileSystem {
public:
    virtual ~FileSystem() = default;
    // A new descriptor (>= 0), or -errno.
    virtual int open(const std::string& path, OpenFor mode) = 0;
    // The bytes moved (0 at the end of the file, for a read), or -errno.
    // Either may move fewer bytes than asked.
    virtual std::int64_t read_at(int fd, std::uint8_t* data, std::size_t count, std::int64_t offset) = 0;
    virtual std::int64_t write_at(int fd, const std::uint8_t* data, std::size_t count, std::int64_t offset) = 0;
    // The file's length in bytes, or -errno.
    virtual std::int64_t length(int fd) = 0;
    // 0 with `identity` filled in, or -errno.
    virtual int identify(int fd, FileIdentity& identity) = 0;
    // 0 once the file is `length` bytes long, or -errno.
    virtual int truncate(int fd, std::int64_t length) = 0;
    // 0, or -errno; the descriptor is released either way.
    virtual int close(int fd) = 0;
    // Whether a name exists (any kind of file), and the names in a directory
    // (empty when it cannot be read), for looking names up without regard
    // to case.
    virtual bool exists(const std::string& path) = 0;
    virtual std::vector<std::string> list_directory(const std::string& path) = 0;
};

// The real file system: POSIX calls.
FileSystem& system_files();

// What an operation on a file was doing when it failed; the same errno can
// mean different things then.
enum class FileStep : std::uint8_t { open_input, open_output, read, write, length, close, truncate };

// The run-time error number for a failed file operation (errno -> number).
[[nodiscard]] ErrorNumber file_error_number(FileStep step, int error);

// An open file of the pass, or the error number that opening it gave.
struct OpenedFile {
    int fd = -1;
    ErrorNumber error = ErrorNumber::none;   // none when opened
    std::string path;           // the name as found on disk
    FileIdentity identity;
};

// Opens the input file: first as spelled, then looked up component by
// component without regard to case; created empty with the typed spelling
// when missing. Refuses names with * ? or a control byte (64). A failure
// is in the result's `error`.
[[nodiscard]] OpenedFile open_input(FileSystem& files, const std::string& typed_name);

// Opens the output file the same way. A name equal to the input's without
// regard to case is the input's file.
[[nodiscard]] OpenedFile open_output(FileSystem& files, const std::string& typed_name,
                       const std::string& typed_input_name, const OpenedFile& input);

// Reads up to `count` bytes at `offset`, looping on EINTR and short reads
// until `count` bytes or the end of the file. `got` is what was read, also
// when an error ends the read. Returns the error number, none on success.
[[nodiscard]] ErrorNumber read_fully(FileSystem& files, int fd, std::uint8_t* data, std::size_t count,
               std::int64_t offset, std::size_t& got);

// Writes `count` bytes at `offset`, retrying partial writes and EINTR.
// `put` is what the file took, also on failure. A write that takes nothing,
// or fails with ENOSPC, EDQUOT or EFBIG, is "Disk full" (61).
// Returns the error number, none on success.
[[nodiscard]] ErrorNumber write_fully(FileSystem& files, int fd, const std::uint8_t* data, std::size_t count,
                std::int64_t offset, std::size_t& put);

// The length of an open file. Returns the error number, none on success.
[[nodiscard]] ErrorNumber file_length(FileSystem& files, int fd, std::int64_t& length);

// Cuts an open file to `length` bytes. Returns the error number, none on success.
[[nodiscard]] ErrorNumber truncate_file(FileSystem& files, int fd, std::int64_t length);

// Closes, retrying nothing (a close that failed has still closed the fd).
// Returns the error number, none on success.
[[nodiscard]] ErrorNumber close_file(FileSystem& files, int fd);

}  // namespace platform
