// Whether memory is locked, as the kernel lists it in /proc/self/smaps: a
// mapping whose VmFlags hold "lo" is locked, and mlock splits a mapping so
// that only the pages it locked carry the flag.
#pragma once

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace test_support {

struct Mapping {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    bool locked = false;
};

inline std::vector<Mapping> own_mappings() {
    std::vector<Mapping> mappings;
    std::ifstream smaps("/proc/self/smaps");
    for (std::string line; std::getline(smaps, line);) {
        const std::size_t dash = line.find('-');
        const std::size_t blank = line.find(' ');
        if (dash != std::string::npos && blank != std::string::npos && dash < blank && line.find(':') > blank) {
            Mapping mapping;
            mapping.start = static_cast<std::uintptr_t>(std::stoull(line.substr(0, dash), nullptr, 16));
            mapping.end =
                static_cast<std::uintptr_t>(std::stoull(line.substr(dash + 1, blank - dash - 1), nullptr, 16));
            mappings.push_back(mapping);
        } else if (line.rfind("VmFlags:", 0) == 0 && !mappings.empty()) {
            std::istringstream flags(line.substr(8));
            for (std::string flag; flags >> flag;) {
                if (flag == "lo") mappings.back().locked = true;
            }
        }
    }
    return mappings;
}

// Whether every page of the bytes is locked; nullopt when smaps lists no
// mapping for one of them.
inline std::optional<bool> locked(const void* data, std::size_t size) {
    const std::vector<Mapping> mappings = own_mappings();
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto first = reinterpret_cast<std::uintptr_t>(data) / page * page;
    const auto end = reinterpret_cast<std::uintptr_t>(data) + (size == 0 ? 1 : size);
    bool all = true;
    for (std::uintptr_t at = first; at < end; at += page) {
        const Mapping* found = nullptr;
        for (const Mapping& mapping : mappings) {
            if (mapping.start <= at && at < mapping.end) found = &mapping;
        }
        if (found == nullptr) return std::nullopt;
        all = all && found->locked;
    }
    return all;
}

// Unlocks all this process has locked, so that what earlier cases locked
// leaves room under RLIMIT_MEMLOCK, then tells why it may not lock the
// 64 KiB that a case's buffers take at most, or cannot see whether a page
// is locked; nullopt when it can do both.
inline std::optional<std::string> locking_unavailable() {
    munlockall();
    constexpr std::size_t room = 64 * 1024;
    void* const probe = mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (probe == MAP_FAILED) return std::string("no memory to try mlock on: ") + std::strerror(errno);
    std::optional<std::string> reason;
    if (mlock(probe, room) != 0) {
        rlimit limit{};
        getrlimit(RLIMIT_MEMLOCK, &limit);
        reason = std::string("mlock of 64 KiB is refused here (") + std::strerror(errno) + "; RLIMIT_MEMLOCK is " +
                 std::to_string(limit.rlim_cur) + " bytes and the process lacks CAP_IPC_LOCK)";
    } else if (locked(probe, room) != std::optional<bool>(true)) {
        reason =
            "mlock succeeds but /proc/self/smaps shows the pages unlocked (AddressSanitizer's run time makes mlock do "
            "nothing)";
    }
    munmap(probe, room);
    return reason;
}

}  // namespace test_support
