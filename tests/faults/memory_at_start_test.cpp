// Too little memory at start, on the largest window the screen model
// takes (2048 by 1024): under address-space limits from what the program
// needs to load up to what its whole start-up needs, every run either
// reaches the dialogue, or ends with "Out of memory" and status 7 and the
// terminal as it was. None dies of a signal, as a bad_alloc thrown out of
// start-up would end it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/personality.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "fault_runs.hpp"

namespace faults {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

constexpr int window_width = 2048;
constexpr int window_height = 1024;
const std::string prompt = "Enter Output File Extension";

// A pseudo-terminal of the largest window, its slave kept open here too, so
// that its settings can be read after the program has gone.
struct Pty {
    int master = -1;
    int slave = -1;
    std::string slave_name;
    Pty() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
        slave_name = ::ptsname(master);
        slave = ::open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        winsize size{};
        size.ws_col = window_width;
        size.ws_row = window_height;
        if (slave >= 0) ::ioctl(slave, TIOCSWINSZ, &size);
    }
    ~Pty() {
        if (slave >= 0) ::close(slave);
        if (master >= 0) ::close(master);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
};

struct Ended {
    std::optional<ExitStatus> status;  // nullopt: still running at the limit, then killed
    std::string output;                // what the terminal was sent
    bool reached_dialogue = false;     // killed there on purpose
    bool settings_kept = false;        // the terminal's settings after, as before
};

bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// korvalt on the terminal with at most `limit` bytes of address space;
// killed once it shows the dialogue.
Ended run_limited(const ScratchDir& dir, std::uint64_t limit) {
    Ended ended;
    Pty pty;
    if (pty.slave < 0) return ended;
    termios before{};
    ::tcgetattr(pty.slave, &before);
    const Launch launch = program_launch(korvalt(), dir.path(), {"data.txt"});
    ChildImage image;
    make_child_image(launch, image);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The slave becomes the new session's terminal as it is opened.
        ::setsid();
        const int tty = ::open(pty.slave_name.c_str(), O_RDWR);
        if (tty < 0) ::_exit(126);
        for (int fd = 0; fd < 3; ++fd) ::dup2(tty, fd);
        // One layout of the address space for every run at a limit, so
        // that where the limit falls is the same from one run to the next.
        ::personality(ADDR_NO_RANDOMIZE);
        const rlimit address_space{limit, limit};
        ::setrlimit(RLIMIT_AS, &address_space);
        exec_child(launch, image);
    }
    if (pid < 0) return ended;
    const auto deadline = std::chrono::steady_clock::now() + scaled_for_wrapper(std::chrono::milliseconds{10000});
    int status = 0;
    bool exited = false;
    while (!exited && std::chrono::steady_clock::now() < deadline) {
        pollfd watch{pty.master, POLLIN, 0};
        if (::poll(&watch, 1, 20) > 0) {
            char bytes[65536];
            const ssize_t got = ::read(pty.master, bytes, sizeof bytes);
            if (got > 0) ended.output.append(bytes, static_cast<std::size_t>(got));
        }
        if (!ended.reached_dialogue && ended.output.find(prompt) != std::string::npos) {
            ended.reached_dialogue = true;
            ::kill(pid, SIGKILL);
        }
        exited = ::waitpid(pid, &status, WNOHANG) == pid;
    }
    if (!exited) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return ended;
    }
    for (;;) {
        pollfd watch{pty.master, POLLIN, 0};
        char bytes[65536];
        if (::poll(&watch, 1, 0) <= 0) break;
        const ssize_t got = ::read(pty.master, bytes, sizeof bytes);
        if (got <= 0) break;
        ended.output.append(bytes, static_cast<std::size_t>(got));
    }
    ended.status = decode_wait_status(status);
    termios after{};
    ::tcgetattr(pty.slave, &after);
    ended.settings_kept = same_settings(before, after);
    return ended;
}

TEST(MemoryAtStart, TooLittleIsOutOfMemoryWithTheTerminalAsItWas) {
    if (sanitized) GTEST_SKIP() << "a sanitizer reserves far more address space than any limit here";
    if (std::getenv("KORV_E2E_WRAPPER") != nullptr) GTEST_SKIP() << "a checker's own memory is under the limit too";
    ScratchDir dir;
    write_file(dir / "data.txt", sample_bytes(1000, 91));
    int out_of_memory = 0;
    int dialogues = 0;
    // From a limit that leaves room for the program to load, in steps of
    // 256 KiB, up to the first that takes it to the dialogue.
    constexpr std::uint64_t step = 256 << 10;
    for (std::uint64_t limit = 4 << 20; limit <= 256u << 20 && dialogues == 0; limit += step) {
        SCOPED_TRACE("limit " + std::to_string(limit >> 10) + " KiB");
        const Ended ended = run_limited(dir, limit);
        if (ended.reached_dialogue) {
            ++dialogues;
            continue;
        }
        ASSERT_TRUE(ended.status.has_value()) << "no pseudo-terminal, or still running without the dialogue:\n"
                                              << ended.output;
        ASSERT_NE(ended.status, exited_with(126)) << "the terminal or the folder could not be set up for the run";
        // A limit too small for the loader ends before the program's code.
        if (ended.status == exited_with(127) && ended.output.find("Out of memory") == std::string::npos) continue;
        ASSERT_EQ(ended.status, exited_with(7)) << describe(*ended.status) << "\n" << ended.output;
        EXPECT_NE(ended.output.find("Out of memory"), std::string::npos) << ended.output;
        EXPECT_TRUE(ended.settings_kept);
        EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{"data.txt"});
        ++out_of_memory;
    }
    EXPECT_EQ(dialogues, 1) << "no limit up to 256 MiB reached the dialogue";
    EXPECT_GT(out_of_memory, 0) << "no limit ended with Out of memory";
}

}  // namespace
}  // namespace faults
