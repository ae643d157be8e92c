// A pseudo-terminal for tests that need a real terminal: the controlling
// side (what a terminal emulator holds) and the terminal the program sees.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

struct PtyPair {
    int controller = -1;
    int terminal = -1;

    PtyPair()
    {
        controller = posix_openpt(O_RDWR | O_NOCTTY);
        if (controller < 0 || grantpt(controller) != 0 || unlockpt(controller) != 0) {
            return;
        }
        const char* name = ptsname(controller);
        if (name != nullptr) {
            terminal = open(name, O_RDWR | O_NOCTTY);
        }
    }
    ~PtyPair()
    {
        if (terminal >= 0) {
            close(terminal);
        }
        if (controller >= 0) {
            close(controller);
        }
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool ok() const { return controller >= 0 && terminal >= 0; }
};
