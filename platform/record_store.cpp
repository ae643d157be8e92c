// The record store over POSIX: fgetxattr and its kin for the attribute;
// for the file beside, a descriptor of the folder, and names opened in it
// without following a link.
#include "platform/record_store.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/files.hpp"

namespace platform {

namespace {

// A descriptor closed when it goes.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    [[nodiscard]] int get() const { return fd_; }

private:
    int fd_;
};

struct Beside {
    std::string folder;
    std::string name;
};

Beside beside(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path + std::string(record_suffix)};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1) + std::string(record_suffix)};
}

int folder_of(const Beside& where) { return ::open(where.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

// Whether the file open as `fd` is one this user may take as a record:
// a file of bytes of the user's own, with this name only.
bool is_own(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && info.st_nlink == 1;
}

// Every byte of `data` at `offset`, or -errno.
int write_all_at(int fd, std::span<const std::uint8_t> data, std::int64_t offset) {
    while (!data.empty()) {
        const ssize_t put = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return -errno;
        if (put == 0) return -ENOSPC;
        data = data.subspan(static_cast<std::size_t>(put));
        offset += put;
    }
    return 0;
}

int synced(int fd, bool data_only) {
    const int done = retry_interrupted([&] { return (data_only ? ::fdatasync(fd) : ::fsync(fd)) != 0 ? -errno : 0; });
    return done;
}

FoundRecord find_attribute(int fd) {
    FoundRecord found;
    for (;;) {
        const ssize_t size = ::fgetxattr(fd, record_attribute, nullptr, 0);
        if (size < 0) {
            // None there, or none can be (no attributes here, none this
            // user may read): no record. Only a device that fails the read
            // leaves it unknown.
            if (errno == EIO) found.error = -errno;
            return found;
        }
        std::vector<std::uint8_t> value(static_cast<std::size_t>(size));
        const ssize_t got = ::fgetxattr(fd, record_attribute, value.data(), value.size());
        if (got < 0 && errno == ERANGE) continue;  // it grew meanwhile
        if (got < 0) {
            if (errno == EIO) found.error = -errno;
            return found;
        }
        value.resize(static_cast<std::size_t>(got));
        found.candidates.push_back(std::move(value));
        return found;
    }
}

FoundRecord find_beside(const std::string& path) {
    FoundRecord found;
    found.place = RecordPlace::beside;
    const Beside where = beside(path);
    const Fd folder(folder_of(where));
    if (folder.get() < 0) return found;
    const Fd file(::openat(folder.get(), where.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0 || !is_own(file.get())) return found;
    for (std::size_t slot = 0; slot < 2; ++slot) {
        std::vector<std::uint8_t> bytes(record_slot_bytes);
        std::size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t read = ::pread(file.get(), bytes.data() + got, bytes.size() - got,
                                         static_cast<off_t>(slot * record_slot_bytes + got));
            if (read < 0 && errno == EINTR) continue;
            if (read < 0) {
                found.error = -errno;
                return found;
            }
            if (read == 0) break;
            got += static_cast<std::size_t>(read);
        }
        bytes.resize(got);
        found.candidates.push_back(std::move(bytes));
    }
    return found;
}

// Opens the file beside for writing, the user's own, or -errno; -EEXIST
// for a name there that is not.
int open_beside(const Beside& where, int folder) {
    const int fd = ::openat(folder, where.name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -errno;
    if (!is_own(fd)) {
        ::close(fd);
        return -EEXIST;
    }
    return fd;
}

// Made whole before its name counts: made exclusively, both slots
// written (their room is the file's, and a record written into either
// later changes no metadata, so its sync is the data's alone), the file
// synced, then the folder that names it. 0, or -errno, with nothing left.
int make_beside(const Beside& where, int folder) {
    const Fd made(
        ::openat(folder, where.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (made.get() < 0) return -errno;
    const std::vector<std::uint8_t> empty(2 * record_slot_bytes);
    int failed = write_all_at(made.get(), empty, 0);
    if (failed == 0) failed = synced(made.get(), false);
    if (failed == 0) failed = synced(folder, false);
    if (failed != 0) (void)::unlinkat(folder, where.name.c_str(), 0);
    return failed;
}

int prepare_beside(const std::string& path) {
    const Beside where = beside(path);
    const Fd folder(folder_of(where));
    if (folder.get() < 0) return -errno;
    const Fd existing(open_beside(where, folder.get()));
    if (existing.get() != -ENOENT) return existing.get() < 0 ? existing.get() : 0;
    return make_beside(where, folder.get());
}

int keep_beside(const std::string& path, std::span<const std::uint8_t> bytes, std::uint64_t sequence) {
    if (bytes.size() > record_slot_bytes) return -EFBIG;
    const Beside where = beside(path);
    const Fd folder(folder_of(where));
    if (folder.get() < 0) return -errno;
    int fd = open_beside(where, folder.get());
    if (fd == -ENOENT) {
        if (const int failed = make_beside(where, folder.get()); failed != 0) return failed;
        fd = open_beside(where, folder.get());
    }
    const Fd file(fd);
    if (file.get() < 0) return file.get();
    const auto offset = static_cast<std::int64_t>((sequence % 2) * record_slot_bytes);
    if (const int failed = write_all_at(file.get(), bytes, offset); failed != 0) return failed;
    return synced(file.get(), true);
}

int drop_beside(const std::string& path) {
    const Beside where = beside(path);
    const Fd folder(folder_of(where));
    if (folder.get() < 0) return -errno;
    {
        const Fd file(::openat(folder.get(), where.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        // Nothing there, or a link: nothing of ours to remove.
        if (file.get() < 0) return errno == ENOENT || errno == ELOOP ? 0 : -errno;
        if (!is_own(file.get())) return 0;
    }
    if (::unlinkat(folder.get(), where.name.c_str(), 0) != 0 && errno != ENOENT) return -errno;
    return synced(folder.get(), false);
}

class SystemRecordStore final : public RecordStore {
public:
    FoundRecord find(int fd, const std::string& path) override {
        FoundRecord found = find_attribute(fd);
        if (!found.candidates.empty() || found.error != 0) return found;
        return find_beside(path);
    }

    int keep(int fd, const std::string& path, RecordPlace place, std::span<const std::uint8_t> bytes,
             std::uint64_t sequence) override {
        if (place == RecordPlace::beside) return keep_beside(path, bytes, sequence);
        if (::fsetxattr(fd, record_attribute, bytes.data(), bytes.size(), 0) != 0) return -errno;
        // An attribute is metadata: fsync, not fdatasync.
        return synced(fd, false);
    }

    int prepare(int fd, const std::string& path, RecordPlace place, std::size_t bytes) override {
        if (place == RecordPlace::beside) return prepare_beside(path);
        // A value of that size, that no record decodes from.
        const std::vector<std::uint8_t> empty(bytes);
        return ::fsetxattr(fd, record_attribute, empty.data(), empty.size(), 0) != 0 ? -errno : 0;
    }

    int drop(int fd, const std::string& path, RecordPlace place) override {
        if (place == RecordPlace::beside) return drop_beside(path);
        if (::fremovexattr(fd, record_attribute) != 0 && errno != ENODATA) return -errno;
        return synced(fd, false);
    }
};

}  // namespace

RecordStore& system_record_store() {
    static SystemRecordStore store;
    return store;
}

}  // namespace platform
