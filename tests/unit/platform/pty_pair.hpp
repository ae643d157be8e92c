// A pseudo-terminal for tests that need a real terminal: the controlling
// side (what a terminal emulator holds) and the terminal the program sees.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

struct PtyPair {
    int controller = -1;
    int terminal = -1;

    PtyPair() {
        controller = posix_openpt(O_RDWR | O_NOCTTY);
        if (controller < 0 || grantpt(controller) != 0 || unlockpt(controller) != 0) {
            return;
        }
        const char* name = ptsname(controller);
        if (name != nullptr) {
            terminal = open(name, O_RDWR | O_NOCTTY);
        }
    }
    ~PtyPair() {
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

// The settings that raw mode changes and its undo must give back, all of
// them alike (the speeds are left out: raw mode never touches them).
inline bool same_attributes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}
