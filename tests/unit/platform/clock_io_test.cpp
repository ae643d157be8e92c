// The clock and raw output.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <string>
#include <thread>
#include <unistd.h>

#include "platform/clock.hpp"
#include "platform/io.hpp"
#include "support/read_all.hpp"

namespace {

// Checks that a pause lasts at least as long as asked, and that write_all delivers a large buffer
// whole and returns false when the descriptor refuses it.
TEST(Clock, PauseLastsAtLeastItsDuration) {
    const auto start = platform::Clock::now();
    platform::pause_for(std::chrono::milliseconds(30));
    EXPECT_GE(platform::Clock::now() - start, std::chrono::milliseconds(30));
}

TEST(WriteAll, MoreThanAPipeHoldsArrivesWholeAndInOrder) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::string bytes;
    for (int i = 0; i < 300000; ++i) {
        bytes += static_cast<char>('a' + i % 26);
    }
    std::string received;
    // Reads alongside the write, which would otherwise block once the pipe is full.
    std::thread reader([&] { received = test_support::read_all(ends[0]); });
    const bool written = platform::write_all(ends[1], bytes);
    // Gives the reader its end of file; without it join would not return.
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
    // By default SIGPIPE would end the test process before write_all could return false.
    void (*before)(int) = std::signal(SIGPIPE, SIG_IGN);
    EXPECT_FALSE(platform::write_all(ends[1], "x"));
    std::signal(SIGPIPE, before);
    close(ends[1]);
    EXPECT_FALSE(platform::write_all(-1, "x"));
    EXPECT_TRUE(platform::write_all(-1, "")) << "nothing to write is not a failure";
}

}  // namespace
