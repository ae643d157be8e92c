// An arbitrary command line into the command tail, its typed spelling, the
// default extension and the output name.
//
// Input: byte 0 % 8 is the length of an output extension that follows it;
// the rest is the command line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "check.hpp"
#include "coder/command_tail.hpp"

namespace {

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }

// The tail as typed: leading blanks (only byte 32) skipped, up to the first
// NUL; a CR stays, for the name's refusal of control bytes to see.
std::string_view model_typed_tail(std::string_view command_line) {
    const std::size_t start = std::min(command_line.find_first_not_of(' '), command_line.size());
    const std::string_view rest = command_line.substr(start);
    return rest.substr(0, rest.find('\0'));
}

std::string upper_cased(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        if (is_lower(c)) {
            c = static_cast<char>(c - ('a' - 'A'));
        }
    }
    return upper;
}

void check_tails(std::string_view command_line, const std::string& tail, const std::string& typed) {
    CHECK(tail.size() == typed.size());
    CHECK(std::none_of(tail.begin(), tail.end(), is_lower));
    CHECK(tail.find('\0') == std::string::npos);
    CHECK(tail.empty() || tail.front() != ' ');
    CHECK(typed == model_typed_tail(command_line));
    CHECK(tail == upper_cased(typed));
}

void check_extension(const std::string& tail) {
    const std::string extension = coder::default_extension(tail);
    CHECK(extension.size() == std::min<std::size_t>(tail.size(), 3));
    CHECK(tail.ends_with(extension));
}

void check_output_name(const std::string& tail, std::string_view extension) {
    const std::optional<std::string> name = coder::output_name(tail, extension);
    CHECK(name.has_value() == (tail.size() >= 4));
    if (!name) {
        return;
    }
    const std::size_t kept = tail.size() - 4;
    CHECK(name->size() == kept + 1 + extension.size());
    CHECK(std::string_view(*name).substr(0, kept) == std::string_view(tail).substr(0, kept));
    CHECK((*name)[kept] == '.');
    CHECK(std::string_view(*name).substr(kept + 1) == extension);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t extension_length = std::min<std::size_t>(static_cast<std::uint8_t>(input[0]) % 8, size - 1);
    const std::string_view extension = input.substr(1, extension_length);
    const std::string_view command_line = input.substr(1 + extension_length);

    const std::string tail = coder::read_command_tail(command_line);
    const std::string typed = coder::typed_command_tail(command_line);
    check_tails(command_line, tail, typed);
    // The tail is read afresh each time it is needed and must not change.
    CHECK(coder::read_command_tail(command_line) == tail);
    check_extension(tail);
    check_output_name(tail, extension);
    check_output_name(tail, coder::default_extension(tail));
    return 0;
}
