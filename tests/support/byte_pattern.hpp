// File contents for tests: the same bytes on every run, with no period of
// 256 or of any short key, so that a byte met at the wrong position or a
// block written twice shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace test_support {

// Another seed gives other bytes of the same kind, for a second file.
inline std::vector<std::uint8_t> pattern_bytes(std::size_t count, unsigned seed = 1) {
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(i * 29 + seed * 13 + i / 253);
    return bytes;
}

}  // namespace test_support
