// Keeping the key out of reach: the process's dumpable flag, locked
// pages and wiping.
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdint>

#include "platform/secrets.hpp"

namespace platform {

void keep_out_of_dumps() { prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

void wipe_bytes(void* data, std::size_t size) {
    if (size > 0) {
        explicit_bzero(data, size);
    }
}

void keep_in_memory(const void* data, std::size_t size) {
    if (data == nullptr || size == 0) return;
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto from = reinterpret_cast<std::uintptr_t>(data) / page * page;
    const auto to = reinterpret_cast<std::uintptr_t>(data) + size;
    // Refused past RLIMIT_MEMLOCK: the bytes are still wiped at the end.
    (void)mlock(reinterpret_cast<const void*>(from), to - from);
}

void keep_in_memory(const std::string& text) { keep_in_memory(text.data(), text.capacity() + 1); }

void wipe(std::string& text) {
    // Grown to its capacity first, so that the bytes past its length are
    // wiped too; growing within the capacity never moves the storage.
    text.resize(text.capacity());
    wipe_bytes(text.data(), text.size());
    text.clear();
}

void wipe_spare(std::string& text) {
    const std::size_t kept = text.size();
    text.resize(text.capacity());
    wipe_bytes(text.data() + kept, text.size() - kept);
    text.resize(kept);
}

}  // namespace platform
