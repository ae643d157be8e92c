// The byte transform: each file byte plus or minus a key byte, modulo 256,
// with one key stream running over the whole file.
#include "coder/transform.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "coder/transform_paths.hpp"
#include "platform/processor.hpp"
#include "platform/secrets.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#define KORV_AVX2_PATH 1
#endif

namespace coder {

namespace {

// About 4 KiB of key: long enough that a block is a few long runs of the
// loop below, short enough to stay in the first-level cache.
constexpr std::size_t expanded_bytes = 4096;

// Bytes in groups of a fixed count: with no branch inside and uint8_t
// arithmetic wrapping modulo 256 in both directions, a group is a few
// vector adds even where the optimiser only vectorises loops of a known
// trip count (GCC's -O2), with the vector width every processor of the
// architecture has. The block and the expanded key never overlap: GCC
// honours __restrict only on parameters, so the two arrays come in as
// parameters; without it the loop stays scalar.
constexpr std::size_t group_bytes = 64;

// `if constexpr` picks the operation when the loop is compiled; nothing
// is decided per byte.
template <Direction direction>
void combine_bytes(std::uint8_t* __restrict bytes, const std::uint8_t* __restrict key, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if constexpr (direction == Direction::add) {
            bytes[i] = static_cast<std::uint8_t>(bytes[i] + key[i]);
        } else {
            bytes[i] = static_cast<std::uint8_t>(bytes[i] - key[i]);
        }
    }
}

template <Direction direction>
void combine_portable(std::uint8_t* __restrict bytes, const std::uint8_t* __restrict key, std::size_t count) {
    std::size_t i = 0;
    for (; i + group_bytes <= count; i += group_bytes) combine_bytes<direction>(bytes + i, key + i, group_bytes);
    combine_bytes<direction>(bytes + i, key + i, count - i);
}

#if defined(KORV_AVX2_PATH)
// 32 bytes per add, two adds a group, written out so that every compiler
// builds the same loop whatever its optimiser does; the rest of a run, the
// last bytes short of a group, byte by byte.
template <Direction direction>
[[gnu::target("avx2")]] void combine_avx2(std::uint8_t* __restrict bytes, const std::uint8_t* __restrict key,
                                          std::size_t count) {
    std::size_t i = 0;
    for (; i + group_bytes <= count; i += group_bytes) {
        auto* group = reinterpret_cast<__m256i*>(bytes + i);
        const auto* group_key = reinterpret_cast<const __m256i*>(key + i);
        const __m256i low = _mm256_loadu_si256(group);
        const __m256i high = _mm256_loadu_si256(group + 1);
        const __m256i key_low = _mm256_loadu_si256(group_key);
        const __m256i key_high = _mm256_loadu_si256(group_key + 1);
        if constexpr (direction == Direction::add) {
            _mm256_storeu_si256(group, _mm256_add_epi8(low, key_low));
            _mm256_storeu_si256(group + 1, _mm256_add_epi8(high, key_high));
        } else {
            _mm256_storeu_si256(group, _mm256_sub_epi8(low, key_low));
            _mm256_storeu_si256(group + 1, _mm256_sub_epi8(high, key_high));
        }
    }
    combine_bytes<direction>(bytes + i, key + i, count - i);
}
#endif

using CombineRun = void (*)(std::uint8_t*, const std::uint8_t*, std::size_t);

struct PathRuns {
    CombineRun add;
    CombineRun subtract;
};

PathRuns runs_of(TransformPath path) {
#if defined(KORV_AVX2_PATH)
    if (path == TransformPath::avx2) return {combine_avx2<Direction::add>, combine_avx2<Direction::subtract>};
#endif
    (void)path;
    return {combine_portable<Direction::add>, combine_portable<Direction::subtract>};
}

// Chosen at the first block, once for the whole run.
const PathRuns& chosen_runs() {
    static const PathRuns runs = runs_of(chosen_path());
    return runs;
}

void transform_with(const PathRuns& runs, Direction direction, std::span<std::uint8_t> bytes, const KeyStream& key,
                    std::int64_t file_offset) {
    if (bytes.empty()) return;
    // An empty key is the file pass's error to meet, before any transform.
    assert(!key.expanded.empty());
    const CombineRun combine = direction == Direction::add ? runs.add : runs.subtract;
    // The expanded length is a multiple of the key's, so the place in it
    // is the file offset's place in the key, and each wrap lands on key
    // byte 1 again. The remainder is taken in 64 bits: where size_t has 32,
    // an offset past 4 GiB cut to it would land on the wrong key byte.
    std::size_t position = static_cast<std::size_t>(static_cast<std::uint64_t>(file_offset) % key.expanded.size());
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t run = std::min(bytes.size() - done, key.expanded.size() - position);
        combine(bytes.data() + done, key.expanded.data() + position, run);
        done += run;
        position = 0;
    }
}

// Deeper than any frame of the transform with its callers' frames below
// the caller of wipe_transform_traces, in every build.
constexpr std::size_t traced_stack_bytes = 32 * 1024;

}  // namespace

std::string_view path_name(TransformPath path) { return path == TransformPath::avx2 ? "avx2" : "portable"; }

std::optional<std::string> path_unavailable(TransformPath path) {
    if (path == TransformPath::portable) return std::nullopt;
#if defined(KORV_AVX2_PATH)
    if (!platform::processor_runs_avx2()) return "this processor has no AVX2, or GLIBC_TUNABLES masks it";
    return std::nullopt;
#else
    return "this build is not for x86-64, so it has no AVX2 path";
#endif
}

TransformPath chosen_path() {
    return path_unavailable(TransformPath::avx2) ? TransformPath::portable : TransformPath::avx2;
}

void transform_block_on(TransformPath path, Direction direction, std::span<std::uint8_t> bytes, const KeyStream& key,
                        std::int64_t file_offset) {
    transform_with(runs_of(path), direction, bytes, key, file_offset);
}

KeyStream make_key_stream(std::span<const std::uint8_t> key) {
    KeyStream stream;
    if (key.empty()) return stream;
    const std::size_t copies = std::max<std::size_t>(1, expanded_bytes / key.size());
    stream.expanded.reserve(copies * key.size());
    platform::keep_in_memory(stream.expanded);
    for (std::size_t i = 0; i < copies; ++i) stream.expanded.insert(stream.expanded.end(), key.begin(), key.end());
    return stream;
}

void transform_block(Direction direction, std::span<std::uint8_t> bytes, const KeyStream& key,
                     std::int64_t file_offset) {
    transform_with(chosen_runs(), direction, bytes, key, file_offset);
}

// Not inlined, so that its array lies below the caller's frame, over the
// frames the transform ran in. Stored byte by byte through volatile, with
// no call: a first call through the dynamic linker saves the vector
// registers (which may hold key bytes) on the stack below the caller.
[[gnu::noinline]] void wipe_transform_traces() {
    std::array<volatile std::uint8_t, traced_stack_bytes> below;
    for (std::size_t i = 0; i < below.size(); ++i) below[i] = 0;
}

}  // namespace coder
