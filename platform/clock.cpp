// The clock: plain pauses.
#include <cerrno>
#include <ctime>

#include "platform/clock.hpp"

namespace platform {

void pause_for(std::chrono::milliseconds duration) {
    if (duration.count() <= 0) {
        return;
    }
    timespec left{};
    left.tv_sec = static_cast<std::time_t>(duration.count() / 1000);
    left.tv_nsec = static_cast<long>((duration.count() % 1000) * 1'000'000);
    // nanosleep leaves what is still to sleep in `left` when a signal cuts it short.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {}
}

}  // namespace platform
