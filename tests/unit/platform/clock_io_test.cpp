// The clock and raw output.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <csignal>
#include <ctime>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/clock.hpp"
#include "platform/io.hpp"
#include "support/read_all.hpp"

namespace {

// Only the lower bound is checked, since a busy machine may stretch the pause.
TEST(Clock, PauseLastsAtLeastItsDuration) {
    const auto start = platform::Clock::now();
    platform::pause_for(std::chrono::milliseconds(30));
    EXPECT_GE(platform::Clock::now() - start, std::chrono::milliseconds(30));
}

TEST(WriteAll, MoreThanAPipeHoldsArrivesWholeAndInOrder) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::string bytes;
    // The repeating alphabet makes swapped or lost pieces show up in the comparison, not just in
    // the length.
    for (int i = 0; i < 300000; ++i) {
        bytes += static_cast<char>('a' + i % 26);
    }
    std::string received;
    // Reading has to run alongside: a full pipe blocks the writer until someone empties it.
    // Closing the write end then lets read_all finish, so the close must come before the join.
    std::thread reader([&] { received = test_support::read_all(ends[0]); });
    const bool written = platform::write_all(ends[1], bytes);
    close(ends[1]);
    reader.join();
    close(ends[0]);
    EXPECT_TRUE(written);
    EXPECT_EQ(received, bytes);
}

TEST(WriteAll, RefusedDescriptorIsFalse) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    // By default SIGPIPE would end the whole test program; ignored, the write fails with an error
    // instead. The old handler is put back afterwards.
    void (*before)(int) = std::signal(SIGPIPE, SIG_IGN);
    EXPECT_FALSE(platform::write_all(ends[1], "x"));
    std::signal(SIGPIPE, before);
    close(ends[1]);
    EXPECT_FALSE(platform::write_all(-1, "x"));
    EXPECT_TRUE(platform::write_all(-1, "")) << "nothing to write is not a failure";
}

// A pipe, both ends non-blocking, filled until its write end takes no
// more; with `room`, emptied again.
struct PipeWithRoom {
    int ends[2] = {-1, -1};
    explicit PipeWithRoom(bool room) {
        // The write end must not block, or the filling loop below would hang on the full pipe. If
        // pipe() fails, ends stay at -1, which the test asserts against.
        if (pipe(ends) != 0 || fcntl(ends[1], F_SETFL, O_NONBLOCK) != 0) return;
        fcntl(ends[0], F_SETFL, O_NONBLOCK);
        const std::string block(4096, 'f');
        while (write(ends[1], block.data(), block.size()) > 0) {}
        // The write end is still open, so there is no end of file here; the read end has to be
        // non-blocking for this read to stop.
        if (room) test_support::read_all(ends[0]);
    }
    ~PipeWithRoom() {
        close(ends[0]);
        close(ends[1]);
    }
    // The destructor closes both ends, so a copy would close them a second time.
    PipeWithRoom(const PipeWithRoom&) = delete;
    PipeWithRoom& operator=(const PipeWithRoom&) = delete;
};

TEST(WriteWithin, GivesUpOnATerminalThatTakesNothingAndWritesWhereThereIsRoom) {
    struct Case {
        const char* name;
        bool room;
        std::chrono::milliseconds wait;
        bool written;
    };
    const std::vector<Case> cases = {
        {"full, no waiting", false, std::chrono::milliseconds(0), false},
        {"full, a short wait that nothing ends", false, std::chrono::milliseconds(50), false},
        {"room, no waiting", true, std::chrono::milliseconds(0), true},
        {"room, a wait", true, std::chrono::milliseconds(50), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PipeWithRoom out(c.room);
        ASSERT_GE(out.ends[1], 0);
        EXPECT_EQ(platform::write_within(out.ends[1], "\x1b[?25h", c.wait), c.written);
        // Read back only after success, since a full pipe still holds the filler.
        if (c.written) {
            EXPECT_EQ(test_support::read_all(out.ends[0]), "\x1b[?25h");
        }
    }
}

}  // namespace
