// The key code typed at the key prompt and the key string built from it.
#include "coder/key_entry.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/secrets.hpp"

namespace coder {

namespace {

std::uint8_t byte_of(std::string_view one) { return one.empty() ? std::uint8_t{0} : static_cast<std::uint8_t>(one.front()); }

bool is_hex_digit(std::string_view one) {
    if (one.size() != 1) return false;
    const std::uint8_t code = byte_of(one);
    // Only upper-case letters count: a key code with a to f is rejected.
    return (code >= '0' && code <= '9') || (code >= 'A' && code <= 'F');
}

int hex_digit_value(std::string_view one) {
    const std::uint8_t code = byte_of(one);
    return code <= '9' ? code - '0' : code - 'A' + 10;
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
        const std::string_view high = key_code.substr(i, 1);
        const std::string_view low = key_code.substr(i + 1, 1);
        if (!is_hex_digit(high) || !is_hex_digit(low)) return std::nullopt;
        key.push_back(static_cast<std::uint8_t>(16 * hex_digit_value(high) + hex_digit_value(low)));
    }
    return key;
}

}  // namespace coder
