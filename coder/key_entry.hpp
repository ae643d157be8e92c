// The key string built from the key code typed at the key prompt.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace coder {

// The key string of a key code, or nullopt when the code is rejected
// (odd length, or a pair with a character that is not a hexadecimal digit:
// 0 to 9 or an upper-case A to F).
std::optional<std::vector<std::uint8_t>> key_string(std::string_view key_code);

}  // namespace coder
