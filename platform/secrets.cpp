// Keeping the key out of reach: the process's dumpable flag and wiping.
#include <string.h>
#include <sys/prctl.h>

#include <array>
#include <cstdint>

#include "platform/secrets.hpp"

namespace platform {

void keep_out_of_dumps() { prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

bool process_dumpable() { return prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 1; }

void wipe_bytes(void* data, std::size_t size) {
    if (size > 0) {
        explicit_bzero(data, size);
    }
}

namespace {

// Far deeper than a run's calls go below the dialogue.
constexpr std::size_t stack_wipe_bytes = 64 * 1024;

}  // namespace

// Not inlined, so that its own frame is the one below the caller's.
[[gnu::noinline]] void wipe_stack_below() {
    std::array<std::uint8_t, stack_wipe_bytes> below;
    explicit_bzero(below.data(), below.size());
}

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
