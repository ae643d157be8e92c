// The figures the pass writes: number texts, the progress percentage and
// the seconds the pass took.
#pragma once

#include <cstdint>
#include <string>

#include "platform/clock.hpp"

namespace coder {

// A blank for zero or more, a minus sign otherwise, then the digits.
std::string number_text(std::int64_t number);

// The progress figure after `position` of `length` bytes (length > 0):
// the quotient and its product with 100 each rounded to a 64-bit
// significand, nearest even, then rounded down.
int percentage(std::int64_t position, std::int64_t length);

// A span of the steady clock in whole seconds, rounded down.
std::int64_t elapsed_seconds(platform::Clock::duration elapsed);

}  // namespace coder
