// File systems for running the pass with its reader thread against the
// fake: one call at a time, and writes held back until the reader is ahead.
#pragma once

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "support/fake_files.hpp"
#include "support/process.hpp"

namespace threaded {

// The fake keeps plain maps and counters: the reader's calls and the
// writer's are made one at a time.
class LockedFiles : public fake::ForwardingFiles {
public:
    explicit LockedFiles(platform::FileSystem& inner) : ForwardingFiles(inner), inner_(inner) {}

    int open(const std::string& path, platform::OpenFor mode, std::uint32_t permissions) override {
        const std::lock_guard lock(mutex_);
        return ForwardingFiles::open(path, mode, permissions);
    }
    std::int64_t read_at(int fd, std::uint8_t* data, std::size_t count, std::int64_t offset) override {
        const std::lock_guard lock(mutex_);
        return ForwardingFiles::read_at(fd, data, count, offset);
    }
    std::int64_t write_at(int fd, const std::uint8_t* data, std::size_t count, std::int64_t offset) override {
        const std::lock_guard lock(mutex_);
        return ForwardingFiles::write_at(fd, data, count, offset);
    }
    std::int64_t length(int fd) override {
        const std::lock_guard lock(mutex_);
        return ForwardingFiles::length(fd);
    }
    int identify(int fd, platform::FileIdentity& identity) override {
        const std::lock_guard lock(mutex_);
        return ForwardingFiles::identify(fd, identity);
    }
    int truncate(int fd, std::int64_t length) override {
        const std::lock_guard lock(mutex_);
        return ForwardingFiles::truncate(fd, length);
    }
    int close(int fd) override {
        const std::lock_guard lock(mutex_);
        return ForwardingFiles::close(fd);
    }
    int lock(int fd, platform::LockFor kind) override {
        const std::lock_guard lock(mutex_);
        return ForwardingFiles::lock(fd, kind);
    }
    int reserve(int fd, std::int64_t offset, std::int64_t length) override {
        const std::lock_guard lock(mutex_);
        return inner_.reserve(fd, offset, length);
    }
    std::int64_t free_space(int fd) override {
        const std::lock_guard lock(mutex_);
        return inner_.free_space(fd);
    }
    bool exists(const std::string& path) override {
        const std::lock_guard lock(mutex_);
        return ForwardingFiles::exists(path);
    }
    std::vector<std::string> list_directory(const std::string& path) override {
        const std::lock_guard lock(mutex_);
        return ForwardingFiles::list_directory(path);
    }

private:
    platform::FileSystem& inner_;
    std::mutex mutex_;
};

// Holds every write until the reader has read `ahead` bytes past its
// offset (or all of the input), or a read has met a failure or an early
// end: whatever the reader meets there, it meets while the writer is
// behind. A write that waits longer than a loaded machine could need (the
// harness's wait, stretched for the build) is let through and noted.
class WriterBehind : public fake::ForwardingFiles {
public:
    WriterBehind(platform::FileSystem& inner, std::int64_t input_size, std::int64_t ahead)
        : ForwardingFiles(inner), inner_(inner), input_size_(input_size), ahead_(ahead) {}

    int reserve(int fd, std::int64_t offset, std::int64_t length) override {
        return inner_.reserve(fd, offset, length);
    }
    std::int64_t free_space(int fd) override { return inner_.free_space(fd); }

    std::int64_t read_at(int fd, std::uint8_t* data, std::size_t count, std::int64_t offset) override {
        const std::int64_t got = ForwardingFiles::read_at(fd, data, count, offset);
        {
            const std::lock_guard lock(mutex_);
            if (got > 0) read_to_ = std::max(read_to_, offset + got);
            if (got == 0 || (got < 0 && got != -EINTR)) reader_met_end_ = true;
        }
        read_done_.notify_all();
        return got;
    }

    std::int64_t write_at(int fd, const std::uint8_t* data, std::size_t count, std::int64_t offset) override {
        {
            std::unique_lock lock(mutex_);
            const std::int64_t wanted = std::min(input_size_, offset + ahead_);
            const bool ahead =
                read_done_.wait_for(lock, test_support::scaled_for_wrapper(test_support::default_timeout),
                                    [&] { return reader_met_end_ || read_to_ >= wanted; });
            if (!ahead) ++writes_never_behind_;
        }
        return ForwardingFiles::write_at(fd, data, count, offset);
    }

    int writes_never_behind() {
        const std::lock_guard lock(mutex_);
        return writes_never_behind_;
    }

private:
    platform::FileSystem& inner_;
    const std::int64_t input_size_;
    const std::int64_t ahead_;
    std::mutex mutex_;
    std::condition_variable read_done_;
    std::int64_t read_to_ = 0;
    bool reader_met_end_ = false;
    int writes_never_behind_ = 0;
};

}  // namespace threaded
