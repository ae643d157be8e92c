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

// Bytes in groups of a fixed count: with no branch inside and uint8_t
// arithmetic wrapping modulo 256 in both directions, a group is a few
// vector adds even where the optimiser only vectorises loops of a known
// trip count (GCC's -O2). The block and the expanded key never overlap.
constexpr std::size_t group_bytes = 64;

// Where the processor has AVX2 a second copy of the loop, built for it, is
// chosen when the program loads: 32 bytes per add instead of 16. GCC
// honours __restrict only on parameters, so the two arrays come in as
// parameters; without it the loop stays scalar.
// Not under ThreadSanitizer, whose run time is not yet set up when the
// loader picks the copy.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define KORV_WIDE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KORV_WIDE_CLONES
#endif

// `if constexpr` picks the operation when the loop is compiled; nothing
// is decided per byte.
template <Direction direction>
KORV_WIDE_CLONES void combine_run(std::uint8_t* __restrict bytes, const std::uint8_t* __restrict key, std::size_t count) {
    std::size_t i = 0;
    for (; i + group_bytes <= count; i += group_bytes) {
        std::uint8_t* group = bytes + i;
        const std::uint8_t* group_key = key + i;
        for (std::size_t j = 0; j < group_bytes; ++j) {
            if constexpr (direction == Direction::add) {
                group[j] = static_cast<std::uint8_t>(group[j] + group_key[j]);
            } else {
                group[j] = static_cast<std::uint8_t>(group[j] - group_key[j]);
            }
        }
    }
    for (; i < count; ++i) {
        if constexpr (direction == Direction::add) {
            bytes[i] = static_cast<std::uint8_t>(bytes[i] + key[i]);
        } else {
            bytes[i] = static_cast<std::uint8_t>(bytes[i] - key[i]);
        }
    }
}

}  // namespace

std::uint8_t transform_byte(Direction direction, std::uint8_t byte, std::span<const std::uint8_t> key, int& key_position) {
    if (key.empty()) console::raise_run_time_error(platform::ErrorNumber::illegal_function_call);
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
    if (stream.expanded.empty()) console::raise_run_time_error(platform::ErrorNumber::illegal_function_call);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t run = std::min(bytes.size() - done, stream.expanded.size() - stream.position);
        std::uint8_t* target = bytes.data() + done;
        const std::uint8_t* key = stream.expanded.data() + stream.position;
        if (direction == Direction::add) {
            combine_run<Direction::add>(target, key, run);
        } else {
            combine_run<Direction::subtract>(target, key, run);
        }
        done += run;
        stream.position += run;
        // The expanded length is a multiple of the key's, so wrapping here
        // lands on key byte 1 again.
        if (stream.position == stream.expanded.size()) stream.position = 0;
    }
}

}  // namespace coder
