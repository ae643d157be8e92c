// The clock: local time of day for the timing line, and plain pauses.
#include <cerrno>
#include <ctime>

#include "platform/clock.hpp"

namespace platform {

TimeOfDay time_of_day()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    const std::time_t seconds = now.tv_sec;
    if (localtime_r(&seconds, &local) == nullptr) {
        return {};
    }
    TimeOfDay time;
    time.hours = local.tm_hour;
    time.minutes = local.tm_min;
    // A leap second shows as 60; the time of day never goes past 59.
    time.seconds = local.tm_sec > 59 ? 59 : local.tm_sec;
    time.hundredths = static_cast<int>(now.tv_nsec / 10'000'000);
    return time;
}

void pause_for(std::chrono::milliseconds duration)
{
    if (duration.count() <= 0) {
        return;
    }
    timespec left{};
    left.tv_sec = static_cast<std::time_t>(duration.count() / 1000);
    left.tv_nsec = static_cast<long>((duration.count() % 1000) * 1'000'000);
    // nanosleep leaves what is still to sleep in `left` when a signal cuts it short.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace platform
