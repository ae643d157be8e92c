// The answer rule: what a typed line gives as the answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace console {

// The answer rule. nullopt when the line is refused ("Redo from start"):
// a comma after the answer, or text after a closing double quote.
std::optional<std::string> take_answer(std::string_view line);

}  // namespace console
