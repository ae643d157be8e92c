// The byte rule over a whole file, one byte at a time with one key
// position running over it: what the block transform and the file pass
// must give, whatever their blocks.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "coder/coder.hpp"

namespace test_support {

inline std::vector<std::uint8_t> byte_by_byte(coder::Direction direction, std::vector<std::uint8_t> bytes, std::span<const std::uint8_t> key) {
    int position = 1;
    for (std::uint8_t& byte : bytes) byte = coder::transform_byte(direction, byte, key, position);
    return bytes;
}

}  // namespace test_support
