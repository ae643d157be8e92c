// The key code typed at the key prompt and the key string built from it.
#include "coder/key_entry.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/secrets.hpp"

namespace coder {

namespace {

// The value of one hexadecimal digit, nullopt for any other character.
// Only upper-case letters count: a key code with a to f is rejected.
std::optional<int> digit_value(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> key_string(std::string_view key_code) {
    // The length is judged before any character, so "ABC" fails for being odd.
    if (key_code.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> key;
    // Reserved whole, so that no growing leaves key bytes behind nor moves
    // them out of the locked pages; wiped when rejected half-way, and left
    // empty when moved out.
    key.reserve(key_code.size() / 2);
    platform::keep_in_memory(key);
    const platform::WipedAtEnd wipe_key{key};
    for (std::size_t i = 0; i < key_code.size(); i += 2) {
        const std::optional<int> high = digit_value(key_code[i]);
        const std::optional<int> low = digit_value(key_code[i + 1]);
        if (!high || !low) return std::nullopt;
        key.push_back(static_cast<std::uint8_t>(16 * *high + *low));
    }
    return key;
}

}  // namespace coder
