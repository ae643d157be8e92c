// The byte transform that both programs share: each file byte plus or
// minus a key byte, modulo 256, with one key stream running over the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace coder {

enum class Direction : std::uint8_t { add, subtract };

// The key laid out again and again in a buffer whose length is a multiple
// of the key's, so a block is transformed by one loop over two arrays. It
// is fixed for the whole pass: which key byte a file byte meets follows
// from the byte's offset in the file alone. Empty for an empty key.
struct KeyStream {
    std::vector<std::uint8_t> expanded;
};

KeyStream make_key_stream(std::span<const std::uint8_t> key);

// Transforms `bytes`, which lie at `file_offset` in the file, in place:
// file byte n (from 0) meets key byte n mod L. The key must not be empty
// (unless `bytes` is): the file pass meets an empty key as error 5 before
// it transforms anything.
void transform_block(Direction direction, std::span<std::uint8_t> bytes, const KeyStream& key,
                     std::int64_t file_offset);

// Overwrites the stack below the caller's frame, where the transform's
// frames may have left key bytes (registers an unoptimised build spills).
// Each thread that transformed calls it once it is done.
void wipe_transform_traces();

}  // namespace coder
