// The answer rule: what a typed line gives, or whether it is refused.
#include "console/answer.hpp"

namespace console {
namespace {

bool only_blanks(std::string_view text) { return text.find_first_not_of(' ') == std::string_view::npos; }

}  // namespace

std::optional<std::string> take_answer(std::string_view line) {
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        return std::string{};
    }
    line.remove_prefix(start);
    if (line.front() == '"') {
        line.remove_prefix(1);
        const std::size_t close = line.find('"');
        if (close == std::string_view::npos) {
            return std::string(line);
        }
        if (!only_blanks(line.substr(close + 1))) {
            return std::nullopt;
        }
        return std::string(line.substr(0, close));
    }
    const std::size_t comma = line.find(',');
    if (comma != std::string_view::npos) {
        // Only blanks may follow the answer, and a comma is not a blank.
        return std::nullopt;
    }
    const std::size_t last = line.find_last_not_of(' ');
    return std::string(line.substr(0, last + 1));
}

}  // namespace console
