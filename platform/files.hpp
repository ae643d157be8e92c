// POSIX files behind a seam: every file operation of the programs goes
// through FileSystem, so that tests can script faults; the name rules and
// the case-blind lookup; full reads and writes; errno to error numbers.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/errors.hpp"

namespace platform {

// What identifies an open file, and what kind of file it is. Two names of
// one file give the same identity: only the device and the inode compare.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool is_directory = false;
    bool is_special = false;        // a FIFO, socket or device: no file of bytes
    std::uint32_t permissions = 0;  // the mode's bits for owner, group and others (0777 at most)
    friend bool operator==(const FileIdentity& a, const FileIdentity& b) {
        return a.device == b.device && a.inode == b.inode;
    }
};

enum class OpenFor : std::uint8_t {
    reading_create,  // read only; an empty file is created when missing
    writing_create,  // write only; created when missing, never emptied
};

// The permission bits of a file created when no other file gives its mode;
// the umask takes its share as usual.
inline constexpr std::uint32_t default_permissions = 0666;

enum class LockFor : std::uint8_t {
    reading,  // shared: other readers may hold it too
    writing,  // exclusive
};

// What FileSystem::open returns, instead of a descriptor, for a name that
// the rules of a shared directory (sticky, and the group or everyone may
// write it) refuse: a link or a file planted there by another user, or
// another name of a file kept elsewhere. Below every -errno.
inline constexpr int refused_in_shared_directory = -0x10000;

// The components of a path, in order, as they stand between its slashes:
// "a//./b/" gives "a", "", ".", "b" and "" (the walk of a name passes
// over the empty ones and "."; a lookup keeps them, to give the name back
// as it was typed).
[[nodiscard]] std::vector<std::string> path_components(std::string_view path);

// What follows a path's last slash: the whole path when it has none.
[[nodiscard]] std::string_view last_component(std::string_view path);

// The output name is the input name with its last four characters,
// whatever they are, replaced by a dot and the extension: what stands
// before them, or nullopt for a name of fewer than four characters, from
// which no output name is formed.
[[nodiscard]] std::optional<std::string_view> output_stem(std::string_view input_name);

// One existing name in a directory, as the rules of a shared directory
// (sticky, and the group or everyone may write it: /tmp, a team's drop
// folder of mode 3770) see it.
struct NameInDirectory {
    std::uint32_t directory_mode = 0;  // the directory's st_mode
    std::uint32_t directory_owner = 0;
    std::uint32_t owner = 0;  // the name's own: a link's, not what it leads to
    std::uint64_t links = 1;  // the names of the file
};

// What is done with the name: a link followed, a file opened to read or to
// write.
enum class NameUse : std::uint8_t { follow, read, write };

// Whether those rules refuse `use` of `name` to `user`. Whose names in a
// shared directory are the user's to follow or open: the user's own and
// the directory's owner's, which nobody else can remove or replace, as
// the kernel's protected_symlinks and protected_regular have it (every
// open here may create the file, so protected_regular holds for reading
// too); and a file with another name is not written, whoever's it is: a
// hard link planted there would have the write land in a file elsewhere.
[[nodiscard]] bool shared_directory_refuses(const NameInDirectory& name, NameUse use, std::uint32_t user);

// What the page cache holds of a range of a file, in pages of the system's
// page size: of the file's pages in the range, those in the cache, and of
// those, the ones not yet on the disk.
struct CacheHeld {
    std::int64_t pages = 0;      // the file's pages in the range (none past its end)
    std::int64_t cached = 0;     // of those, in the cache
    std::int64_t unwritten = 0;  // of those, dirty or under writeback
};

enum class ReadAhead : std::uint8_t { off, on };

// The file system seam. A failure is always the negated errno that the
// system gave (-EINTR included: the callers below retry it).
class FileSystem {
public:
    virtual ~FileSystem() = default;
    // A new descriptor (>= 0), or -errno, or refused_in_shared_directory.
    // A name of PATH_MAX bytes or more is -ENAMETOOLONG, as a plain open
    // has it.
    // A file created by this open gets `permissions` less the umask; an
    // existing one keeps its mode. A missing last name is made exclusively,
    // so that nothing planted meanwhile is opened instead.
    // Only a file of bytes is opened: for a directory, FIFO, socket or
    // device the descriptor only identifies it (the file itself never sees
    // an open), for the caller to refuse.
    // In a shared directory, what shared_directory_refuses refuses on the
    // way or at the end is refused_in_shared_directory.
    [[nodiscard]] virtual int open(const std::string& path, OpenFor mode, std::uint32_t permissions) = 0;
    // The bytes moved (0 at the end of the file, for a read), or -errno.
    // Either may move fewer bytes than asked.
    [[nodiscard]] virtual std::int64_t read_at(int fd, std::uint8_t* data, std::size_t count, std::int64_t offset) = 0;
    [[nodiscard]] virtual std::int64_t write_at(int fd, const std::uint8_t* data, std::size_t count,
                                                std::int64_t offset) = 0;
    // The file's length in bytes, or -errno.
    [[nodiscard]] virtual std::int64_t length(int fd) = 0;
    // 0 with `identity` filled in, or -errno.
    [[nodiscard]] virtual int identify(int fd, FileIdentity& identity) = 0;
    // 0 once the file is `length` bytes long, or -errno.
    [[nodiscard]] virtual int truncate(int fd, std::int64_t length) = 0;
    // 0, or -errno; the descriptor is released either way.
    [[nodiscard]] virtual int close(int fd) = 0;
    // An advisory lock on the whole file, held until the descriptor is
    // closed; taking the other kind on the same descriptor converts it.
    // Never waits: 0, or -EWOULDBLOCK when another descriptor holds a lock
    // that conflicts, or another -errno (a file system without locks).
    [[nodiscard]] virtual int lock(int fd, LockFor kind) = 0;
    // Whether a name exists (any kind of file), and the names in a directory
    // (empty when it cannot be read), for looking names up without regard
    // to case.
    [[nodiscard]] virtual bool exists(const std::string& path) = 0;
    [[nodiscard]] virtual std::vector<std::string> list_directory(const std::string& path) = 0;
    // The same, telling a lookup that could not be made from a missing
    // name: 0 when the name exists; -ENOENT or -ENOTDIR when it does not;
    // another -errno when that could not be told. And 0 with `names` the
    // whole directory, or -errno when it could not be read through. Unless
    // overridden, from the two above, which never fail.
    [[nodiscard]] virtual int look_up(const std::string& path);
    [[nodiscard]] virtual int read_directory(const std::string& path, std::vector<std::string>& names);
    // What keeps a name looked up without regard to case from leading where
    // another user points it: whether anyone but the directory's owner may
    // make names in `directory` (its mode lets the group or others write),
    // and whether the name `path` itself, not what a link leads to, belongs
    // to another user than this one and root. Unless overridden: no.
    [[nodiscard]] virtual bool others_may_write(const std::string& directory);
    [[nodiscard]] virtual bool owned_by_others(const std::string& path);
    // The identity of the file that `path` leads to, without opening it:
    // 0, or -errno (unless overridden: -ENOSYS).
    [[nodiscard]] virtual int identify_name(const std::string& path, FileIdentity& identity);
    // Room on disk for `length` bytes from `offset`, the file's length left
    // as it is: 0, or -errno (-EOPNOTSUPP where nothing can be reserved).
    [[nodiscard]] virtual int reserve(int fd, std::int64_t offset, std::int64_t length);
    // The bytes an unprivileged user may still fill on the file system of
    // `fd`, or -errno.
    [[nodiscard]] virtual std::int64_t free_space(int fd);
    // Starts writing the bytes [offset, offset + length) back to the disk;
    // with `wait`, waits first for those of them already on their way and
    // then for all of them. 0, or -errno (-EOPNOTSUPP where it cannot be
    // asked: the file's bytes then go to the disk in the kernel's time).
    [[nodiscard]] virtual int write_back(int fd, std::int64_t offset, std::int64_t length, bool wait);
    // 0 once the file's bytes are on the disk, or -errno (-EOPNOTSUPP for
    // a file that cannot be synced).
    [[nodiscard]] virtual int sync_data(int fd);
    // What the page cache holds of the bytes [offset, offset + length):
    // 0 with `held` filled in, or -errno (-ENOSYS where the kernel cannot
    // tell). Unless overridden, the kernel is asked (fstat, cachestat).
    [[nodiscard]] virtual int cache_held(int fd, std::int64_t offset, std::int64_t length, CacheHeld& held);
    // Lets the page cache go of the whole pages in [offset, offset + length)
    // (length 0: to the end of the file) that are on the disk; pages not
    // yet written back stay. A hint: 0, or -errno. Unless overridden, the
    // kernel is asked (posix_fadvise POSIX_FADV_DONTNEED).
    [[nodiscard]] virtual int drop_cached(int fd, std::int64_t offset, std::int64_t length);
    // Whether the kernel reads ahead of the reads of `fd` into the page
    // cache. A hint: 0, or -errno. Unless overridden, the kernel is asked
    // (posix_fadvise POSIX_FADV_RANDOM for off, POSIX_FADV_NORMAL for on).
    [[nodiscard]] virtual int read_ahead(int fd, ReadAhead ahead);
    // Starts reading [offset, offset + length) into the page cache, for a
    // read of it soon. A hint: 0, or -errno. Unless overridden, the kernel
    // is asked (posix_fadvise POSIX_FADV_WILLNEED).
    [[nodiscard]] virtual int read_soon(int fd, std::int64_t offset, std::int64_t length);
};

// The real file system: POSIX calls.
FileSystem& system_files();

// The result of `call` (a FileSystem call), made again for as long as it
// fails with -EINTR.
template <typename Call>
[[nodiscard]] auto retry_interrupted(const Call& call) {
    auto result = call();
    while (result == -EINTR) result = call();
    return result;
}

// A descriptor of `files`, closed when its owner goes unless released
// first: a close whose failure must be heard is close_file on release().
class OwnedFd {
public:
    OwnedFd() = default;
    OwnedFd(FileSystem& files, int fd) : files_(&files), fd_(fd) {}
    OwnedFd(OwnedFd&& other) noexcept : files_(other.files_), fd_(std::exchange(other.fd_, -1)) {}
    // The descriptor held before goes to `other`, which closes it.
    OwnedFd& operator=(OwnedFd&& other) noexcept {
        std::swap(files_, other.files_);
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~OwnedFd() {
        if (fd_ >= 0) (void)files_->close(fd_);
    }
    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] int release() { return std::exchange(fd_, -1); }

private:
    FileSystem* files_ = nullptr;
    int fd_ = -1;
};

// What an operation on a file was doing when it failed; the same errno can
// mean different things then.
enum class FileStep : std::uint8_t { open_input, open_output, read, write, length, close, truncate };

// The run-time error number for a failed file operation (errno -> number).
[[nodiscard]] ErrorNumber file_error_number(FileStep step, int error);

// An open file of the pass, or the error number that opening it gave.
struct OpenedFile {
    OwnedFd fd;
    ErrorNumber error = ErrorNumber::none;  // none when opened
    std::string path;                       // the name as found on disk
    FileIdentity identity;
    bool is_input = false;  // an output that is the input's own file: the pass is in place
};

// Opens the input file: first as spelled, then looked up component by
// component without regard to case; created empty with the typed spelling
// when missing. A component found in another case must lie in a directory
// that only its owner may write and belong to the user or root; otherwise
// the name is taken as typed. Refuses names with * ? or a control byte (64), a FIFO,
// socket or device (68), a directory (75), and a link or file planted in a
// sticky directory (70). Takes a shared lock on it: a file another run
// writes is refused (70). A failure is in the result's `error`.
[[nodiscard]] OpenedFile open_input(FileSystem& files, const std::string& typed_name);

// Opens the output file the same way. `typed_name` is formed from
// `typed_input_name`: its first n - 4 characters, a dot, the extension; when
// nothing of the last component stands before that dot (a hidden name) it
// is refused (64). Its directories are looked up as the input's; its last
// component is taken as spelled when that name exists, and in another case
// only when that is the input's own file (the default extension, in upper
// case, rewrites "notes.txt" in place); otherwise it is made as typed. The
// pass is in place when the output opened is the input's file (same device
// and inode), whatever its name. A new output takes the input's permission bits, less the
// umask. The output is locked for writing: when it is the input's file, the
// input's lock is converted. A lock held by another run is refused (70).
[[nodiscard]] OpenedFile open_output(FileSystem& files, const std::string& typed_name,
                                     const std::string& typed_input_name, const OpenedFile& input);

// Reads up to `count` bytes at `offset`, looping on EINTR and short reads
// until `count` bytes or the end of the file. `got` is what was read, also
// when an error ends the read. Returns the error number, none on success.
// The pages read are let go of from the page cache unless the file was in
// it before (files_cache.hpp): read in order, a file leaves the cache as
// it found it.
[[nodiscard]] ErrorNumber read_fully(FileSystem& files, int fd, std::uint8_t* data, std::size_t count,
                                     std::int64_t offset, std::size_t& got);

// As read_fully, but what it reads stays in the page cache: for bytes
// that are read again soon (an in-place pass reads a window to build its
// record, then block by block to transform it), whose pages the caller
// lets go of itself.
[[nodiscard]] ErrorNumber read_fully_cached(FileSystem& files, int fd, std::uint8_t* data, std::size_t count,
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

// What the writer of an output keeps from one write to the next: the room
// reserved ahead of it and the writeback started behind it, both a window
// at a time. Room is only a hint: it is asked for a window only when the
// file system reports the window's room free, and a failure is ignored.
// Writeback keeps the dirty pages of the output to a few windows and lets
// a disk that fails at writeback be seen while the pass runs.
struct OutputPace {
    std::int64_t room_for = 0;      // room is asked up to here at most (0: none)
    std::int64_t reserved_to = 0;   // room asked up to here
    bool reserved = false;          // asked at least once (a failed reservation may still hold blocks)
    std::int64_t written_back = 0;  // writeback started up to here
    bool keep_cached = false;       // the output was in the cache before: its pages stay there
};

// Room is reserved up to two of these past the bytes written, so that a
// run killed without a word leaves no more than that reserved.
inline constexpr std::int64_t room_window = std::int64_t{16} << 20;
// Writeback is started for each of these once it is written, after waiting
// for the one before it, which is then let go of from the page cache.
inline constexpr std::int64_t writeback_window = std::int64_t{8} << 20;

// A pace for an output of `length` bytes, with room reserved ahead of it
// when `reserve` (a separate output) and writeback behind it; asks the
// first window of room, and asks the cache whether the output is in it.
// release_room must run before the file is closed, at every end, when
// `reserved` is then set.
[[nodiscard]] OutputPace start_output(FileSystem& files, int fd, std::int64_t length, bool reserve);

// After a write that leaves `written` bytes of the output in place: the
// room ahead topped up, the writeback of each window filled started and
// that of the window before waited for and, unless `keep_cached`, let go
// of from the page cache. Returns the error number of a
// writeback that failed (as a write's: EIO "Device I/O error", ENOSPC
// "Disk full"), none otherwise.
[[nodiscard]] ErrorNumber pace_output(FileSystem& files, int fd, OutputPace& pace, std::int64_t written);

// Waits until every byte of the output is on the disk. Returns the error
// number of a sync that failed (as a write's), none otherwise.
[[nodiscard]] ErrorNumber sync_output(FileSystem& files, int fd);

// Gives back the room reserved past the file's end; the length stays.
// Returns the error number, none on success.
[[nodiscard]] ErrorNumber release_room(FileSystem& files, int fd);

// For a signal that ends the process: gives back the room reserved past
// the end of the real output still open, if any (a close does not). Safe
// in a signal handler.
void release_room_at_signal() noexcept;

// Closes, retrying nothing (a close that failed has still closed the fd).
// Returns the error number, none on success.
[[nodiscard]] ErrorNumber close_file(FileSystem& files, int fd);

}  // namespace platform
