// The clock: a steady clock for the timing line, the waits and the draw
// throttle.
#pragma once

#include <chrono>

namespace platform {

// CLOCK_MONOTONIC: it never jumps, whatever is done to the wall clock or
// the time zone (a change to summer time, a clock set by hand or by NTP).
using Clock = std::chrono::steady_clock;
static_assert(Clock::is_steady);

void pause_for(std::chrono::milliseconds duration);

}  // namespace platform
