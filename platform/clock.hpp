// The clock: the time of day for the timing line, a steady clock for
// waits and the draw throttle.
#pragma once

#include <chrono>

namespace platform {

struct TimeOfDay {
    int hours = 0;       // 0..23
    int minutes = 0;     // 0..59
    int seconds = 0;     // 0..59
    int hundredths = 0;  // 0..99
};

// Local time of day from the system clock.
TimeOfDay time_of_day();

using Clock = std::chrono::steady_clock;

void pause_for(std::chrono::milliseconds duration);

}  // namespace platform
