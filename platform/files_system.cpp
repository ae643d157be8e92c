// The FileSystem seam over POSIX. Each call is made once and reports
// -errno; retrying interrupted calls is the job of the functions above it.
#include "platform/files.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

class SystemFiles final : public FileSystem {
public:
    int open(const std::string& path, OpenFor mode) override {
        // Never O_TRUNC: the output may be the input itself, read after this
        // open, and an existing output keeps its bytes beyond what is written.
        const int access = mode == OpenFor::reading_create ? O_RDONLY : O_WRONLY;
        const int fd = ::open(path.c_str(), access | O_CREAT | O_CLOEXEC, 0666);
        return fd < 0 ? -errno : fd;
    }

    std::int64_t read_at(int fd, std::uint8_t* data, std::size_t count, std::int64_t offset) override {
        const ssize_t got = ::pread(fd, data, count, static_cast<off_t>(offset));
        return got < 0 ? -errno : static_cast<std::int64_t>(got);
    }

    std::int64_t write_at(int fd, const std::uint8_t* data, std::size_t count,
                          std::int64_t offset) override {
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
        return 0;
    }

    int truncate(int fd, std::int64_t new_length) override {
        return ::ftruncate(fd, static_cast<off_t>(new_length)) != 0 ? -errno : 0;
    }

    int close(int fd) override { return ::close(fd) != 0 ? -errno : 0; }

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
};

}  // namespace

FileSystem& system_files() {
    static SystemFiles files;
    return files;
}

}  // namespace platform
