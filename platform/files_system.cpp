// The FileSystem seam over POSIX. Each call reports -errno; retrying
// interrupted calls is the job of the functions above it. Opening a name
// walks it one component at a time and applies the rules of shared
// (sticky, group- or world-writable) directories on the way.
#include "platform/files.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal.hpp"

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

// A directory where others may make names that only their maker (or the
// directory's owner) can remove.
bool is_shared(std::uint32_t directory_mode) {
    return (directory_mode & S_ISVTX) != 0 && (directory_mode & (S_IWOTH | S_IWGRP)) != 0;
}

// The name `info` in the directory `around`, for the rules of a shared one.
NameInDirectory name_in(const struct stat& around, const struct stat& info) {
    return NameInDirectory{around.st_mode, around.st_uid, info.st_uid, static_cast<std::uint64_t>(info.st_nlink)};
}

// Links followed on one name before it counts as a loop, as the kernel's
// own limit.
constexpr int most_links = 40;

// Enough for anyone who keeps making and removing the last name between
// our looks to be told no rather than win.
constexpr int most_attempts = 8;

// A descriptor of the walk, closed when it goes out of scope unless released.
OwnedFd held(int fd) { return OwnedFd{system_files(), fd}; }

// The components of a path to walk, in order: an empty one (of "a//b" or
// a trailing slash) and "." are passed over, as they leave the walk where
// it is.
std::deque<std::string> components_to_walk(std::string_view path) {
    std::deque<std::string> parts;
    for (std::string& part : path_components(path)) {
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
    }
    return parts;
}

// A name that can only be a directory: it ends in '/', "." or "..".
bool names_a_directory(std::string_view path) {
    const std::string_view last = last_component(path);
    return last.empty() || last == "." || last == "..";
}

// Where the link `link_fd` (opened with O_PATH) points, or -errno.
int read_link(int link_fd, std::string& target) {
    std::string buffer(PATH_MAX, '\0');
    const ssize_t size = ::readlinkat(link_fd, "", buffer.data(), buffer.size());
    if (size < 0) return -errno;
    if (static_cast<std::size_t>(size) >= buffer.size()) return -ENAMETOOLONG;
    buffer.resize(static_cast<std::size_t>(size));
    target = std::move(buffer);
    return 0;
}

// A descriptor made with O_NONBLOCK, ready for the pass: the flag is only
// there so that the open itself cannot wait.
int ready_for_transfer(int fd) {
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) return closed_after_failure(fd);
    return fd;
}

// Opens for reading or writing the very file that `found` (an O_PATH
// descriptor, looked at as `seen`) stands for. Through /proc/self/fd the
// kernel opens that inode and no other, as any user may for its own
// descriptors, whatever the name has become since. Where /proc is not
// mounted, the name is opened again without following a link, and kept
// only when it is still the same file.
int open_found(int found, int directory_fd, const std::string& name, const struct stat& seen, int flags) {
    const std::string own = "/proc/self/fd/" + std::to_string(found);
    int fd = ::open(own.c_str(), flags);
    if (fd < 0 && errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0)
        fd = ::openat(directory_fd, name.c_str(), flags | O_NOFOLLOW);
    if (fd < 0) return -errno;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) return closed_after_failure(fd);
    if (opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino) {
        ::close(fd);
        return refused_in_shared_directory;
    }
    return ready_for_transfer(fd);
}

// Puts on the disk the names in the directory that `found` (an O_PATH
// descriptor, which cannot be synced itself) stands for, through a
// descriptor of that same directory: 0, or -errno.
int sync_directory(int found) {
    const int fd = ::openat(found, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -errno;
    if (::fsync(fd) != 0) return closed_after_failure(fd);
    ::close(fd);
    return 0;
}

// Opens `path` one component at a time, as the kernel's protected_symlinks
// and protected_regular would, whatever they are set to, and stricter:
// every link on the way is looked at before it is followed, and in a
// shared directory followed only when it is trusted; the last name is
// decided on what it is, and only a file of bytes is opened for reading
// or writing: anything else comes back as the O_PATH descriptor that
// identifies it. An existing file in a shared directory is opened only
// when it is trusted, and for writing only when it has no other name
// either (shared_directory_refuses). A missing
// last name is made with O_EXCL, so that nothing planted meanwhile is
// opened instead; `made_in`, when given, then holds the directory it was
// made in (an O_PATH descriptor).
int open_walked(const std::string& path, int flags, mode_t permissions, bool writing, OwnedFd* made_in) {
    // The length a plain open takes, whose every call here sees a part.
    if (path.size() >= PATH_MAX) return -ENAMETOOLONG;
    std::deque<std::string> rest = components_to_walk(path);
    const bool directory_only = names_a_directory(path);
    OwnedFd directory = held(::open(path.starts_with('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0) return -errno;
    int links = 0;
    int attempts = 0;
    while (!rest.empty()) {
        const std::string name = std::move(rest.front());
        rest.pop_front();
        const bool last = rest.empty();
        struct stat around {};
        if (::fstat(directory.get(), &around) != 0) return -errno;
        OwnedFd here = held(::openat(directory.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (here.get() < 0) {
            if (errno != ENOENT || !last) return -errno;
            if (directory_only) return -EISDIR;
            const int made =
                ::openat(directory.get(), name.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW, permissions);
            if (made >= 0) {
                if (made_in != nullptr) *made_in = std::move(directory);
                return ready_for_transfer(made);
            }
            if (errno != EEXIST) return -errno;
            // Made by someone else since: look at it again.
            if (++attempts == most_attempts) return refused_in_shared_directory;
            rest.push_front(name);
            continue;
        }
        struct stat info {};
        if (::fstat(here.get(), &info) != 0) return -errno;
        if (S_ISLNK(info.st_mode)) {
            if (shared_directory_refuses(name_in(around, info), NameUse::follow, ::geteuid()))
                return refused_in_shared_directory;
            if (++links > most_links) return -ELOOP;
            std::string target;
            if (const int failed = read_link(here.get(), target); failed < 0) return failed;
            std::deque<std::string> parts = components_to_walk(target);
            rest.insert(rest.begin(), std::make_move_iterator(parts.begin()), std::make_move_iterator(parts.end()));
            if (target.starts_with('/')) {
                directory = held(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                if (directory.get() < 0) return -errno;
            }
            if (rest.empty()) return directory.release();  // a link to "/" or ".": a directory
            continue;
        }
        if (!last) {
            if (!S_ISDIR(info.st_mode)) return -ENOTDIR;
            directory = std::move(here);
            continue;
        }
        if (!S_ISREG(info.st_mode)) {
            if (directory_only && !S_ISDIR(info.st_mode)) return -ENOTDIR;
            return here.release();
        }
        if (directory_only) return -ENOTDIR;
        if (shared_directory_refuses(name_in(around, info), writing ? NameUse::write : NameUse::read, ::geteuid()))
            return refused_in_shared_directory;
        return open_found(here.get(), directory.get(), name, info, flags);
    }
    // Nothing but "/" or "." components: the directory itself.
    return directory.release();
}

}  // namespace

int FileSystem::look_up(const std::string& path) { return exists(path) ? 0 : -ENOENT; }
int FileSystem::read_directory(const std::string& path, std::vector<std::string>& names) {
    names = list_directory(path);
    return 0;
}
bool shared_directory_refuses(const NameInDirectory& name, NameUse use, std::uint32_t user) {
    if (!is_shared(name.directory_mode)) return false;
    const bool trusted = name.owner == user || name.owner == name.directory_owner;
    return !trusted || (use == NameUse::write && name.links > 1);
}

bool FileSystem::others_may_write(const std::string&) { return false; }
bool FileSystem::owned_by_others(const std::string&) { return false; }
int FileSystem::identify_name(const std::string&, FileIdentity&) { return -ENOSYS; }

namespace {

void fill_identity(const struct stat& info, FileIdentity& identity) {
    identity.device = static_cast<std::uint64_t>(info.st_dev);
    identity.inode = static_cast<std::uint64_t>(info.st_ino);
    identity.is_directory = S_ISDIR(info.st_mode);
    identity.is_special = !S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode);
    identity.permissions = static_cast<std::uint32_t>(info.st_mode & 0777U);
}

// stat or lstat of `path`, made again when a signal cuts it short: for the
// answers that have no room to report it.
int stat_retried(int (*call)(const char*, struct stat*), const std::string& path, struct stat& info) {
    return retry_interrupted([&] { return call(path.c_str(), &info) != 0 ? -errno : 0; });
}

// Nobody but the user and root.
bool owned_by_another_user(uid_t owner) { return owner != ::geteuid() && owner != 0; }

class SystemFiles final : public FileSystem {
public:
    int open(const std::string& path, OpenFor mode, std::uint32_t permissions) override {
        const bool writing = mode == OpenFor::writing_create;
        // Never O_TRUNC: the output may be the input itself, read after this
        // open, and an existing output keeps its bytes beyond what is written.
        // O_NONBLOCK: a file under a lease another process holds must not
        // hold the open up; it is cleared again at once.
        // O_NOCTTY: a terminal named as a file does not become ours.
        const int flags = (writing ? O_WRONLY : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
        if (!writing) return open_walked(path, flags, static_cast<mode_t>(permissions & 0777U), writing, nullptr);
        // Room for the note first, so that a new file is never left unnoted.
        made_here_.reserve(made_here_.size() + 1);
        OwnedFd made_in;
        const int fd = open_walked(path, flags, static_cast<mode_t>(permissions & 0777U), writing, &made_in);
        if (fd >= 0 && made_in.get() >= 0) made_here_.push_back(MadeHere{fd, made_in.release()});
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
        fill_identity(info, identity);
        return 0;
    }

    int truncate(int fd, std::int64_t new_length) override {
        return ::ftruncate(fd, static_cast<off_t>(new_length)) != 0 ? -errno : 0;
    }

    int close(int fd) override {
        // Forgotten before the number can be given to another file.
        int reserved = fd;
        file_with_room.compare_exchange_strong(reserved, -1);
        forget_made(fd);
        return ::close(fd) != 0 ? -errno : 0;
    }

    int lock(int fd, LockFor kind) override {
        // flock, not fcntl locks: it takes an exclusive lock on a descriptor
        // opened for reading only, and a second open of the file in this
        // process conflicts with the first, as another run's would.
        const int operation = (kind == LockFor::writing ? LOCK_EX : LOCK_SH) | LOCK_NB;
        return ::flock(fd, operation) != 0 ? -errno : 0;
    }

    bool exists(const std::string& path) override { return look_up(path) == 0; }

    std::vector<std::string> list_directory(const std::string& path) override {
        std::vector<std::string> names;
        if (read_directory(path, names) != 0) names.clear();
        return names;
    }

    int look_up(const std::string& path) override {
        // lstat: a link that leads nowhere is still a name that is taken.
        struct stat info {};
        return ::lstat(path.c_str(), &info) != 0 ? -errno : 0;
    }

    int read_directory(const std::string& path, std::vector<std::string>& names) override {
        names.clear();
        DIR* dir = ::opendir(path.c_str());
        if (dir == nullptr) return -errno;
        // readdir tells its end from a failure by errno alone.
        int error = 0;
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (entry == nullptr) {
                error = errno;
                break;
            }
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") names.emplace_back(name);
        }
        ::closedir(dir);
        return -error;
    }

    bool others_may_write(const std::string& directory) override {
        struct stat info {};
        if (stat_retried(::stat, directory, info) != 0) return true;
        return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0 || owned_by_another_user(info.st_uid);
    }

    bool owned_by_others(const std::string& path) override {
        struct stat info {};
        return stat_retried(::lstat, path, info) != 0 || owned_by_another_user(info.st_uid);
    }

    int identify_name(const std::string& path, FileIdentity& identity) override {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) return -errno;
        fill_identity(info, identity);
        return 0;
    }

    int reserve(int fd, std::int64_t offset, std::int64_t length) override {
        // Noted first: even a reservation that fails may hold blocks.
        file_with_room.store(fd);
        undo_at_ending_signal(release_room_at_signal);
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
        const unsigned int flags =
            wait ? SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER
                 : SYNC_FILE_RANGE_WRITE;
        return ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length), flags) != 0 ? -errno : 0;
    }

    // A file that this run made has a name that no sync of its own puts on
    // the disk: the directory that holds it is synced after its bytes.
    int sync_data(int fd) override {
        if (::fdatasync(fd) != 0) return -errno;
        const auto made = std::ranges::find(made_here_, fd, &MadeHere::fd);
        if (made == made_here_.end()) return 0;
        return sync_directory(made->directory);
    }

private:
    // A file written that this object made, and the directory that holds
    // its name (an O_PATH descriptor), until the file is closed.
    struct MadeHere {
        int fd = -1;
        int directory = -1;
    };
    std::vector<MadeHere> made_here_;

    void forget_made(int fd) {
        const auto made = std::ranges::find(made_here_, fd, &MadeHere::fd);
        if (made == made_here_.end()) return;
        ::close(made->directory);
        made_here_.erase(made);
    }
};

}  // namespace

FileSystem& system_files() {
    static SystemFiles files;
    return files;
}

void release_room_at_signal() noexcept {
    const int fd = file_with_room.load();
    if (fd < 0) return;
    struct stat info {};
    // fstat and ftruncate are safe in a signal handler. The process is
    // about to die of the signal: a failure leaves nothing to do.
    if (::fstat(fd, &info) == 0 && ::ftruncate(fd, info.st_size) != 0) return;
}

}  // namespace platform
