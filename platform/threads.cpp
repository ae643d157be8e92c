// The new thread inherits the signal mask of the thread that creates it, so
// the mask is closed around the creation and opened again at once: there is
// no moment at which the new thread can take a signal.
#include "platform/threads.hpp"

#include <pthread.h>
#include <signal.h>

#include <utility>

namespace platform {

std::jthread start_thread_without_signals(std::function<void(std::stop_token)> body) {
    sigset_t all;
    sigfillset(&all);
    sigset_t before;
    pthread_sigmask(SIG_SETMASK, &all, &before);
    try {
        std::jthread thread(std::move(body));
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return thread;
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        throw;
    }
}

}  // namespace platform
