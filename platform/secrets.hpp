// A secret in memory (the key): kept out of core files and away from
// ptrace from the moment it is typed, and its bytes wiped when they go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace platform {

// From now to the end of the process it is not dumpable: no core file, no
// ptrace and no /proc/<pid>/mem for other users. It is never set back:
// what wiping cannot reach (copies in registers, in a signal frame, on
// the stack below the deepest call) stays out of reach too.
void keep_out_of_dumps();

// Whether the process may be dumped now (a core file, ptrace by others).
bool process_dumpable();

// Overwrites with zeros, in a way the optimiser cannot drop.
void wipe_bytes(void* data, std::size_t size);

inline void wipe(std::span<std::uint8_t> bytes) { wipe_bytes(bytes.data(), bytes.size()); }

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

// Zeros the stack below the caller, as deep as the calls of a run go:
// what their frames left there once they returned (a key code in a read
// buffer, registers saved on a signal or by the dynamic linker).
void wipe_stack_below();

// Wipes the stack below its scope when the scope ends, however it ends.
struct StackWipedAtEnd {
    StackWipedAtEnd() = default;
    ~StackWipedAtEnd() { wipe_stack_below(); }
    StackWipedAtEnd(const StackWipedAtEnd&) = delete;
    StackWipedAtEnd& operator=(const StackWipedAtEnd&) = delete;
};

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
