// An in-memory FileSystem for tests, with a script of faults.
//
// Files live in a map from path to bytes. Paths are taken lexically: "."
// components are dropped, ".." removes the component before it, repeated
// slashes count as one, and "" (the current directory) and "/" always exist
// as directories. open() creates a file only inside an existing directory.
// Names are matched exactly (with case), like a Linux file system.
//
// Several descriptors may refer to one file (the in-place pass opens the
// same file for reading and for writing); they all see the same bytes.
//
// The faults are expressed in bytes and offsets, not in numbers of calls,
// so that a test means the same thing whatever block size the pass uses.
// Only the EINTR knob counts calls.
#pragma once

#include "platform/files.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fake {

struct FakeFile {
    std::vector<std::uint8_t> bytes;
    bool is_directory = false;
    bool read_only = false;                  // opening it for writing gives EACCES
    std::uint64_t inode = 0;                 // given when the file is made
    bool is_special = false;                 // a FIFO or a device: identify() says so
    std::uint32_t permissions = 0644;        // a file made by open() gets what it was given
    std::map<int, platform::LockFor> locks;  // by descriptor; dropped when it is closed
    bool owned_by_others = false;            // belongs to another user than the one running
};

// How often each operation was called, interrupted calls included.
struct FakeCalls {
    int opens = 0;
    int reads = 0;
    int writes = 0;
    int lengths = 0;
    int identifies = 0;
    int truncates = 0;
    int closes = 0;
    int exists = 0;
    int lists = 0;
    int locks = 0;
};

class FakeFiles : public platform::FileSystem {
public:
    // ------------------------------------------------------------ contents

    // Puts a file at `path`, replacing one there and making the directories
    // above it as needed (throws std::invalid_argument when one is a file).
    void add_file(const std::string& path, std::vector<std::uint8_t> bytes = {}, bool read_only = false);
    void add_file(const std::string& path, const std::string& text, bool read_only = false);
    // Makes a directory and those above it.
    void add_directory(const std::string& path);
    // Puts a FIFO or device at `path`: it opens, and identify() says what it is.
    void add_special(const std::string& path);
    void set_permissions(const std::string& path, std::uint32_t permissions);
    // Gives the file or directory at `path` to another user: a directory of
    // another user, or one whose permissions let the group or others write,
    // is one where others may make names.
    void give_to_another_user(const std::string& path);

    bool has(const std::string& path) const;
    // The bytes of a file; empty when there is none (check has()).
    std::vector<std::uint8_t> bytes_of(const std::string& path) const;
    std::string text_of(const std::string& path) const;
    // The permission bits of a file; 0 when there is none.
    std::uint32_t permissions_of(const std::string& path) const;
    // The lock that descriptor `fd` holds on its file, if any.
    std::optional<platform::LockFor> lock_of(int fd) const;
    // Descriptors opened and not yet closed.
    int open_descriptors() const { return static_cast<int>(descriptors_.size()); }

    // ------------------------------------------------------------ faults

    // Every open of `path` fails with `error`; an empty path means every
    // open. Paths are compared cleaned ("./a" is "a") but with case, so
    // script the name as found on disk.
    void fail_open(const std::string& path, int error);

    // A read whose range covers `offset` returns only the bytes before it (a
    // short read); every read that starts at or after `offset` fails with
    // `error`. An `error` of 0 makes those reads return 0 instead (an end of
    // file that comes too early). Applies to every file.
    void fail_read_at_or_after(std::int64_t offset, int error);

    // Like fail_read_at_or_after, for writes: a write that covers `offset`
    // takes only the bytes before it, and writes at or after it fail with
    // `error` (0: they return 0, taking nothing).
    void fail_write_at_or_after(std::int64_t offset, int error);

    // The disk takes `bytes` more bytes beyond the files' sizes now. Writes
    // over existing bytes cost nothing. A write that would grow the files
    // past the budget takes what fits; the next one that needs room fails
    // with ENOSPC.
    void disk_budget(std::int64_t bytes);

    // Every read (write) hands over at most `bytes` bytes, so that callers
    // see short reads and partial writes without any error. 0: no limit.
    void read_limit(std::size_t bytes);
    void write_limit(std::size_t bytes);

    // Closing a descriptor that was opened for writing returns -error; the
    // descriptor is closed all the same (as on Linux).
    void fail_close(int error);

    // length() fails with `error` (0: it works again).
    void length_errno(int error);
    // truncate() fails with `error` (0: it works again).
    void truncate_errno(int error);
    // lock() fails with `error` (0: it works again), as on a file system
    // without locks.
    void lock_errno(int error);

    // Every n-th call of open, read_at, write_at and length (counted
    // together, n >= 1) returns -EINTR once; the call right after an
    // interrupted one always goes through. 0 turns it off.
    void eintr_every(int n);

    FakeCalls calls;

    // ------------------------------------------------------------ FileSystem

    // Locks conflict between descriptors as flock's do: any number of
    // shared ones, or one exclusive; a descriptor's own lock converts.
    int open(const std::string& path, platform::OpenFor mode, std::uint32_t permissions) override;
    std::int64_t read_at(int fd, std::uint8_t* data, std::size_t count, std::int64_t offset) override;
    std::int64_t write_at(int fd, const std::uint8_t* data, std::size_t count, std::int64_t offset) override;
    std::int64_t length(int fd) override;
    int identify(int fd, platform::FileIdentity& identity) override;
    int truncate(int fd, std::int64_t length) override;
    int close(int fd) override;
    int lock(int fd, platform::LockFor kind) override;
    bool exists(const std::string& path) override;
    // The names in a directory in descending order, so that a caller that
    // needs an order has to sort them (readdir promises none either).
    std::vector<std::string> list_directory(const std::string& path) override;
    bool others_may_write(const std::string& directory) override;
    bool owned_by_others(const std::string& path) override;
    int identify_name(const std::string& path, platform::FileIdentity& identity) override;

private:
    struct Descriptor {
        std::string path;  // cleaned
        platform::OpenFor mode;
    };

    bool interrupted();
    FakeFile* file_at(int fd);

    std::map<std::string, FakeFile> files_;
    std::map<int, Descriptor> descriptors_;
    int next_fd_ = 3;
    std::uint64_t next_inode_ = 100;

    std::map<std::string, int> open_errors_;
    std::optional<int> open_error_any_;
    std::optional<std::int64_t> read_fault_offset_;
    int read_fault_error_ = 0;
    std::optional<std::int64_t> write_fault_offset_;
    int write_fault_error_ = 0;
    std::optional<std::int64_t> budget_;
    std::size_t read_limit_ = 0;
    std::size_t write_limit_ = 0;
    int close_error_ = 0;
    int length_error_ = 0;
    int truncate_error_ = 0;
    int lock_error_ = 0;
    int eintr_every_ = 0;
    int eintr_counted_ = 0;
    bool last_interrupted_ = false;
};

// The cleaned form of a path as the fake stores it ("a/./b/../c" -> "a/c").
std::string clean_path(const std::string& path);

// Passes every call on to another file system; a test derives from it and
// overrides only the calls it watches or breaks.
class ForwardingFiles : public platform::FileSystem {
public:
    explicit ForwardingFiles(platform::FileSystem& inner) : inner_(inner) {}
    int open(const std::string& path, platform::OpenFor mode, std::uint32_t permissions) override {
        return inner_.open(path, mode, permissions);
    }
    std::int64_t read_at(int fd, std::uint8_t* data, std::size_t count, std::int64_t offset) override {
        return inner_.read_at(fd, data, count, offset);
    }
    std::int64_t write_at(int fd, const std::uint8_t* data, std::size_t count, std::int64_t offset) override {
        return inner_.write_at(fd, data, count, offset);
    }
    std::int64_t length(int fd) override { return inner_.length(fd); }
    int identify(int fd, platform::FileIdentity& identity) override { return inner_.identify(fd, identity); }
    int truncate(int fd, std::int64_t length) override { return inner_.truncate(fd, length); }
    int close(int fd) override { return inner_.close(fd); }
    int lock(int fd, platform::LockFor kind) override { return inner_.lock(fd, kind); }
    bool exists(const std::string& path) override { return inner_.exists(path); }
    std::vector<std::string> list_directory(const std::string& path) override { return inner_.list_directory(path); }
    bool others_may_write(const std::string& directory) override { return inner_.others_may_write(directory); }
    bool owned_by_others(const std::string& path) override { return inner_.owned_by_others(path); }
    int identify_name(const std::string& path, platform::FileIdentity& identity) override {
        return inner_.identify_name(path, identity);
    }

private:
    platform::FileSystem& inner_;
};

}  // namespace fake
