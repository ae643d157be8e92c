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
// of the key's, so a block is transformed by one loop over two arrays.
struct KeyStream {
    std::vector<std::uint8_t> expanded;
    std::size_t key_length = 0;
    std::size_t position = 0;  // 0-based index of the next key byte
};

KeyStream make_key_stream(std::span<const std::uint8_t> key);

// Transforms `bytes` in place, carrying the key position on. The key must
// not be empty (unless `bytes` is): the file pass meets an empty key as
// error 5 before it transforms anything.
void transform_block(Direction direction, std::span<std::uint8_t> bytes, KeyStream& stream);

}  // namespace coder
