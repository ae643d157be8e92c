// A secret in memory (the key): kept out of core files and away from
// ptrace from the moment it is typed, its storage kept out of swap, and
// its bytes wiped when they go.
#pragma once

#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

namespace platform {

// From now to the end of the process it is not dumpable: no core file, no
// ptrace and no /proc/<pid>/mem for other users. It is never set back:
// the copies that the processor, the loader and the kernel make, which no
// wipe reaches (registers saved on a stack by a lazy binding, a signal or
// a new thread), stay out of reach too.
void keep_out_of_dumps();

// Locks the pages that hold these bytes into memory, so that they are
// never written to swap; they stay locked while the pages are mapped.
// Lock storage at its final capacity: what moves after is not locked.
// Where locking is refused (RLIMIT_MEMLOCK) the bytes stay as they were,
// swappable.
void keep_in_memory(const void* data, std::size_t size);

// Every byte the string's storage holds, up to its capacity.
void keep_in_memory(const std::string& text);

template <typename T>
    requires std::is_trivially_copyable_v<T>
void keep_in_memory(const std::vector<T>& items) {
    keep_in_memory(items.data(), items.capacity() * sizeof(T));
}

// Overwrites with zeros, in a way the optimiser cannot drop.
void wipe_bytes(void* data, std::size_t size);

// Every byte the string's storage holds, not only its length; then empty,
// the storage kept.
void wipe(std::string& text);

// The storage past the string's length: what an earlier, longer content left.
void wipe_spare(std::string& text);

// Every element of the vector's storage, up to its capacity; then empty,
// the storage kept.
template <typename T>
    requires std::is_trivially_copyable_v<T>
void wipe(std::vector<T>& items) {
    items.resize(items.capacity());
    wipe_bytes(items.data(), items.size() * sizeof(T));
    items.clear();
}

// The storage past the vector's size: what earlier elements left there.
template <typename T>
    requires std::is_trivially_copyable_v<T>
void wipe_spare(std::vector<T>& items) {
    const std::size_t kept = items.size();
    items.resize(items.capacity());
    wipe_bytes(items.data() + kept, (items.size() - kept) * sizeof(T));
    items.resize(kept);
}

// Wipes a string or a vector when the scope ends, however it ends (an end
// of the run unwinds the stack). Declare it right after what it wipes.
template <typename Storage>
struct WipedAtEnd {
    Storage& storage;

    explicit WipedAtEnd(Storage& wiped) : storage(wiped) {}
    ~WipedAtEnd() { wipe(storage); }
    WipedAtEnd(const WipedAtEnd&) = delete;
    WipedAtEnd& operator=(const WipedAtEnd&) = delete;
};

}  // namespace platform
