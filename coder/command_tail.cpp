// The command tail and the names formed from it.
#include "coder/command_tail.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.hpp"

namespace coder {

namespace {

// Leading blanks skipped (tabs are not blanks here), up to the first NUL.
// A carriage return is part of the name like any other byte, so that the
// name's own refusal of control bytes sees it: cut there, "x.txt\rjunk"
// would quietly name x.txt.
std::string_view tail_as_typed(std::string_view command_line) {
    const std::size_t start = command_line.find_first_not_of(' ');
    if (start == std::string_view::npos) return {};
    const std::string_view rest = command_line.substr(start);
    return rest.substr(0, rest.find('\0'));
}

}  // namespace

std::string command_line_of(int argc, char** argv) {
    std::string line;
    for (int i = 1; i < argc && argv != nullptr && argv[i] != nullptr; ++i) {
        if (i > 1) line += ' ';
        line += argv[i];
    }
    return line;
}

std::string read_command_tail(std::string_view command_line) {
    std::string tail{tail_as_typed(command_line)};
    for (char& c : tail) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
    }
    return tail;
}

std::string typed_command_tail(std::string_view command_line) { return std::string{tail_as_typed(command_line)}; }

std::optional<std::string> output_name(std::string_view tail, std::string_view extension) {
    const std::optional<std::string_view> stem = platform::output_stem(tail);
    if (!stem) return std::nullopt;
    std::string name{*stem};
    name += '.';
    name += extension;
    return name;
}

std::string default_extension(std::string_view tail) {
    return std::string{tail.size() <= 3 ? tail : tail.substr(tail.size() - 3)};
}

}  // namespace coder
