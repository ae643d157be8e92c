// A second thread for work that must never be interrupted by a signal:
// every signal stays with the thread that draws the screen and ends runs.
#pragma once

#include <functional>
#include <stop_token>
#include <thread>

namespace platform {

// Starts `body` on a new thread with every signal blocked in it, handing
// it the thread's stop token. Throws what std::jthread throws when no
// thread can be had.
[[nodiscard]] std::jthread start_thread_without_signals(std::function<void(std::stop_token)> body);

}  // namespace platform
