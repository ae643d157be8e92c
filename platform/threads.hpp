// A second thread for work that must never be interrupted by a signal:
// every signal stays with the thread that draws the screen and ends runs.
#pragma once

#include <functional>
#include <thread>

namespace platform {

// Starts `body` on a new thread with every signal blocked in it. Throws
// what std::thread throws when no thread can be had.
[[nodiscard]] std::thread start_thread_without_signals(std::function<void()> body);

}  // namespace platform
