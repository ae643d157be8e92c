// The byte transform: each file byte plus or minus a key byte, modulo 256,
// with one key stream running over the whole file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "coder/coder.hpp"
#include "console/runtime_error.hpp"

namespace coder {

namespace {

// About 4 KiB of key: long enough that a block is a few long runs of the
// loop below, short enough to stay in the first-level cache.
constexpr std::size_t expanded_bytes = 4096;

// No branch inside: uint8_t arithmetic wraps modulo 256 in both directions,
// which is what lets the compiler turn these into vector adds.
void add_run(std::uint8_t* bytes, const std::uint8_t* key, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(bytes[i] + key[i]);
}

void subtract_run(std::uint8_t* bytes, const std::uint8_t* key, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(bytes[i] - key[i]);
}

}  // namespace

std::uint8_t transform_byte(Direction direction, std::uint8_t byte, std::span<const std::uint8_t> key,
                            int& key_position) {
    if (key.empty()) console::raise_run_time_error(5);
    const std::uint8_t k = key[static_cast<std::size_t>(key_position - 1)];
    const int sum = direction == Direction::add ? byte + k : byte - k + 256;
    key_position += 1;
    if (key_position == static_cast<int>(key.size()) + 1) key_position = 1;
    return static_cast<std::uint8_t>(sum % 256);
}

KeyStream make_key_stream(std::span<const std::uint8_t> key) {
    KeyStream stream;
    stream.key_length = key.size();
    if (key.empty()) return stream;
    const std::size_t copies = std::max<std::size_t>(1, expanded_bytes / key.size());
    stream.expanded.reserve(copies * key.size());
    for (std::size_t i = 0; i < copies; ++i) stream.expanded.insert(stream.expanded.end(), key.begin(), key.end());
    return stream;
}

void transform_block(Direction direction, std::span<std::uint8_t> bytes, KeyStream& stream) {
    if (bytes.empty()) return;
    if (stream.expanded.empty()) console::raise_run_time_error(5);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t run = std::min(bytes.size() - done, stream.expanded.size() - stream.position);
        std::uint8_t* target = bytes.data() + done;
        const std::uint8_t* key = stream.expanded.data() + stream.position;
        if (direction == Direction::add) {
            add_run(target, key, run);
        } else {
            subtract_run(target, key, run);
        }
        done += run;
        stream.position += run;
        // The expanded length is a multiple of the key's, so wrapping here
        // lands on key byte 1 again.
        if (stream.position == stream.expanded.size()) stream.position = 0;
    }
}

}  // namespace coder
