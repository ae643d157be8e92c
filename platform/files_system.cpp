// The FileSystem seam over POSIX. Each call reports -errno; retrying
// interrupted calls is the job of the functions above it. Opening a name
// also applies the rules of sticky world-writable directories.
#include "platform/files.hpp"

#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace platform {

// Offsets past 2 GiB would be cut short on a 32-bit target built without
// _FILE_OFFSET_BITS=64 (set for every file by the build).
static_assert(sizeof(off_t) == 8, "off_t must hold 64-bit file offsets");

namespace {

// The output that may hold room reserved past its end, for an ending
// signal to give back: the one piece of state a run's end needs from here.
std::atomic<int> file_with_room{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

// -errno of the call that just failed, after closing `fd`.
int closed_after_failure(int fd) {
    const int error = errno;
    ::close(fd);
    return -error;
}

// A directory where anyone may make names that only their maker (or the
// directory's owner) can remove: /tmp, a shared drop folder.
bool is_shared(const struct stat& directory) { return (directory.st_mode & S_ISVTX) != 0 && (directory.st_mode & S_IWOTH) != 0; }

// Whose names in a shared directory are the user's to open: the user's own
// and its owner's. Nobody else can remove or replace those.
bool trusted(uid_t owner, const struct stat& directory) { return owner == ::geteuid() || owner == directory.st_uid; }

// Enough for anyone who keeps making and removing the name between our
// looks to be told no rather than win.
constexpr int shared_attempts = 8;

// Opens `name` in a shared directory as the kernel's protected_symlinks and
// protected_regular would, whatever they are set to: the name is opened
// without following a link, what was opened decides, and only a trusted
// link is then followed. A missing name is made with O_EXCL, so that
// nothing planted meanwhile is opened instead.
int open_in_shared(int dir_fd, const struct stat& directory, const char* name, int flags, mode_t permissions, bool writing) {
    for (int attempt = 0; attempt < shared_attempts; ++attempt) {
        int fd = ::openat(dir_fd, name, flags | O_NOFOLLOW);
        if (fd >= 0) {
            struct stat info {};
            if (::fstat(fd, &info) != 0) return closed_after_failure(fd);
            if (writing && !trusted(info.st_uid, directory)) {
                ::close(fd);
                return refused_in_shared_directory;
            }
            return fd;
        }
        if (errno == ELOOP) {
            struct stat link {};
            if (::fstatat(dir_fd, name, &link, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) continue;
                return -errno;
            }
            if (!S_ISLNK(link.st_mode)) continue;  // replaced since: look again
            if (!trusted(link.st_uid, directory)) return refused_in_shared_directory;
            fd = ::openat(dir_fd, name, flags | O_CREAT, permissions);
            return fd < 0 ? -errno : fd;
        }
        if (errno != ENOENT) return -errno;
        fd = ::openat(dir_fd, name, flags | O_CREAT | O_EXCL | O_NOFOLLOW, permissions);
        if (fd >= 0) return fd;
        if (errno != EEXIST) return -errno;
    }
    return refused_in_shared_directory;
}

// Opens `path`: its directory first, then the last component in it, so
// that the rules of a shared directory are decided on the directory that
// is really used.
int open_name(const std::string& path, int flags, mode_t permissions, bool writing) {
    const auto slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        // A directory by its name alone: no rule to apply, and opening it
        // fails as it always did.
        const int fd = ::open(path.c_str(), flags | O_CREAT, permissions);
        return fd < 0 ? -errno : fd;
    }
    const int dir_fd = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return -errno;
    struct stat info {};
    int fd = 0;
    if (::fstat(dir_fd, &info) != 0) {
        fd = -errno;
    } else if (is_shared(info)) {
        fd = open_in_shared(dir_fd, info, name.c_str(), flags, permissions, writing);
    } else {
        fd = ::openat(dir_fd, name.c_str(), flags | O_CREAT, permissions);
        if (fd < 0) fd = -errno;
    }
    ::close(dir_fd);
    return fd;
}

class SystemFiles final : public FileSystem {
public:
    int open(const std::string& path, OpenFor mode, std::uint32_t permissions) override {
        const bool writing = mode == OpenFor::writing_create;
        // Never O_TRUNC: the output may be the input itself, read after this
        // open, and an existing output keeps its bytes beyond what is written.
        // O_NONBLOCK: a FIFO without a writer, or a line waiting for its
        // carrier, must not hold the open up; it is cleared again at once.
        // O_NOCTTY: a terminal named as a file does not become ours.
        const int flags = (writing ? O_WRONLY : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
        const int fd = open_name(path, flags, static_cast<mode_t>(permissions & 0777U), writing);
        if (fd < 0) return fd;
        const int status = ::fcntl(fd, F_GETFL);
        if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) return closed_after_failure(fd);
        return fd;
    }

    std::int64_t read_at(int fd, std::uint8_t* data, std::size_t count, std::int64_t offset) override {
        const ssize_t got = ::pread(fd, data, count, static_cast<off_t>(offset));
        return got < 0 ? -errno : static_cast<std::int64_t>(got);
    }

    std::int64_t write_at(int fd, const std::uint8_t* data, std::size_t count, std::int64_t offset) override {
        const ssize_t put = ::pwrite(fd, data, count, static_cast<off_t>(offset));
        return put < 0 ? -errno : static_cast<std::int64_t>(put);
    }

    std::int64_t length(int fd) override {
        struct stat info {};
        if (::fstat(fd, &info) != 0) return -errno;
        return static_cast<std::int64_t>(info.st_size);
    }

    int identify(int fd, FileIdentity& identity) override {
        struct stat info {};
        if (::fstat(fd, &info) != 0) return -errno;
        identity.device = static_cast<std::uint64_t>(info.st_dev);
        identity.inode = static_cast<std::uint64_t>(info.st_ino);
        identity.is_directory = S_ISDIR(info.st_mode);
        identity.is_special = !S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode);
        identity.permissions = static_cast<std::uint32_t>(info.st_mode & 0777U);
        return 0;
    }

    int truncate(int fd, std::int64_t new_length) override { return ::ftruncate(fd, static_cast<off_t>(new_length)) != 0 ? -errno : 0; }

    int close(int fd) override {
        // Forgotten before the number can be given to another file.
        int reserved = fd;
        file_with_room.compare_exchange_strong(reserved, -1);
        return ::close(fd) != 0 ? -errno : 0;
    }

    int lock(int fd, LockFor kind) override {
        // flock, not fcntl locks: it takes an exclusive lock on a descriptor
        // opened for reading only, and a second open of the file in this
        // process conflicts with the first, as another run's would.
        const int operation = (kind == LockFor::writing ? LOCK_EX : LOCK_SH) | LOCK_NB;
        return ::flock(fd, operation) != 0 ? -errno : 0;
    }

    bool exists(const std::string& path) override {
        // lstat: a link that leads nowhere is still a name that is taken.
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0;
    }

    std::vector<std::string> list_directory(const std::string& path) override {
        std::vector<std::string> names;
        DIR* dir = ::opendir(path.c_str());
        if (dir == nullptr) return names;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") names.emplace_back(name);
        }
        ::closedir(dir);
        return names;
    }

    int reserve(int fd, std::int64_t offset, std::int64_t length) override {
        // Noted first: even a reservation that fails may hold blocks.
        file_with_room.store(fd);
        // Not posix_fallocate, which writes zeros where fallocate cannot.
        const int done = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(length));
        return done != 0 ? -errno : 0;
    }

    std::int64_t free_space(int fd) override {
        struct statvfs info {};
        if (::fstatvfs(fd, &info) != 0) return -errno;
        return static_cast<std::int64_t>(info.f_bavail) * static_cast<std::int64_t>(info.f_frsize);
    }

    int write_back(int fd, std::int64_t offset, std::int64_t length, bool wait) override {
        const unsigned int flags = wait ? SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER : SYNC_FILE_RANGE_WRITE;
        return ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length), flags) != 0 ? -errno : 0;
    }

    int sync_data(int fd) override { return ::fdatasync(fd) != 0 ? -errno : 0; }
};

}  // namespace

FileSystem& system_files() {
    static SystemFiles files;
    return files;
}

void release_room_at_signal() {
    const int fd = file_with_room.load();
    if (fd < 0) return;
    struct stat info {};
    // fstat and ftruncate are safe in a signal handler.
    if (::fstat(fd, &info) == 0) (void)::ftruncate(fd, info.st_size);
}

}  // namespace platform
