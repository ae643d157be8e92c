// A file system that lets the pass reserve room ahead, as a disk with
// `free` bytes does, and notes every file closed with room still reserved
// past its end.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "support/fake_files.hpp"

namespace room {

struct Reservation {
    int fd = -1;
    std::int64_t offset = 0;
    std::int64_t length = 0;
};

class RoomWatch : public fake::ForwardingFiles {
public:
    explicit RoomWatch(platform::FileSystem& inner) : ForwardingFiles(inner) {}

    std::int64_t free = std::numeric_limits<std::int64_t>::max() / 2;
    int reserve_error = 0;                   // reserve() fails with it (the room is taken all the same)
    std::vector<Reservation> reservations;   // every reserve() asked
    std::vector<std::string> left_reserved;  // "fd N: M bytes past the end" at its close

    int reserve(int fd, std::int64_t offset, std::int64_t length) override {
        reservations.push_back({fd, offset, length});
        reserved_to_[fd] = std::max(reserved_to_[fd], offset + length);
        return reserve_error != 0 ? -reserve_error : 0;
    }
    std::int64_t free_space(int) override { return free; }

    int truncate(int fd, std::int64_t length) override {
        const int result = ForwardingFiles::truncate(fd, length);
        // Cutting a file, to any length, frees the room reserved past it.
        if (result == 0) reserved_to_.erase(fd);
        return result;
    }

    int close(int fd) override {
        const auto found = reserved_to_.find(fd);
        if (found != reserved_to_.end()) {
            const std::int64_t length = ForwardingFiles::length(fd);
            if (found->second > length) {
                left_reserved.push_back("fd " + std::to_string(fd) + ": " + std::to_string(found->second - length) +
                                        " bytes past the end");
            }
            reserved_to_.erase(found);
        }
        return ForwardingFiles::close(fd);
    }

private:
    std::map<int, std::int64_t> reserved_to_;  // the end of the room reserved, by descriptor
};

}  // namespace room
