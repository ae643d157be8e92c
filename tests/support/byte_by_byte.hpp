// The byte rule, and the rule over a whole file one byte at a time with
// one key position running over it: what the block transform and the file
// pass must give, whatever their blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "coder/transform.hpp"

namespace test_support {

// One file byte through the key; the key position (1-based) advances and
// wraps after the last key byte. The key must not be empty.
inline std::uint8_t transform_byte(coder::Direction direction, std::uint8_t byte, std::span<const std::uint8_t> key,
                                   int& key_position) {
    const std::uint8_t k = key[static_cast<std::size_t>(key_position - 1)];
    const int sum = direction == coder::Direction::add ? byte + k : byte - k + 256;
    key_position += 1;
    if (key_position == static_cast<int>(key.size()) + 1) key_position = 1;
    return static_cast<std::uint8_t>(sum % 256);
}

inline std::vector<std::uint8_t> byte_by_byte(coder::Direction direction, std::vector<std::uint8_t> bytes,
                                              std::span<const std::uint8_t> key) {
    int position = 1;
    for (std::uint8_t& byte : bytes) byte = transform_byte(direction, byte, key, position);
    return bytes;
}

}  // namespace test_support
