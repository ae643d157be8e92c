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

namespace {

int seconds_of_day(const platform::TimeOfDay& t) { return t.hours * 3600 + t.minutes * 60 + t.seconds; }

TEST(Clock, TimeOfDayIsTheLocalTime)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ASSERT_NE(localtime_r(&now, &local), nullptr);
    const platform::TimeOfDay t = platform::time_of_day();

    EXPECT_GE(t.hours, 0);
    EXPECT_LE(t.hours, 23);
    EXPECT_GE(t.minutes, 0);
    EXPECT_LE(t.minutes, 59);
    EXPECT_GE(t.seconds, 0);
    EXPECT_LE(t.seconds, 59);
    EXPECT_GE(t.hundredths, 0);
    EXPECT_LE(t.hundredths, 99);
    const int expected = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    const int apart = (seconds_of_day(t) - expected + 86400) % 86400;
    EXPECT_LE(apart, 2) << "within two seconds of localtime";
}

TEST(Clock, HundredthsAdvance)
{
    const platform::TimeOfDay first = platform::time_of_day();
    platform::pause_for(std::chrono::milliseconds(120));
    const platform::TimeOfDay second = platform::time_of_day();
    const int first_hundredths = seconds_of_day(first) * 100 + first.hundredths;
    const int second_hundredths = seconds_of_day(second) * 100 + second.hundredths;
    const int elapsed = (second_hundredths - first_hundredths + 8640000) % 8640000;
    EXPECT_GE(elapsed, 11);
    EXPECT_LT(elapsed, 300);
}

TEST(Clock, PauseLastsAtLeastItsDuration)
{
    const auto start = platform::Clock::now();
    platform::pause_for(std::chrono::milliseconds(30));
    EXPECT_GE(platform::Clock::now() - start, std::chrono::milliseconds(30));
}

TEST(WriteAll, MoreThanAPipeHoldsArrivesWholeAndInOrder)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::string bytes;
    for (int i = 0; i < 300000; ++i) {
        bytes += static_cast<char>('a' + i % 26);
    }
    std::string received;
    std::thread reader([&] {
        char buffer[1000];
        ssize_t got = 0;
        while ((got = read(ends[0], buffer, sizeof buffer)) > 0) {
            received.append(buffer, static_cast<std::size_t>(got));
        }
    });
    const bool written = platform::write_all(ends[1], bytes);
    close(ends[1]);
    reader.join();
    close(ends[0]);
    EXPECT_TRUE(written);
    EXPECT_EQ(received, bytes);
}

TEST(WriteAll, RefusedDescriptorIsFalse)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    void (*before)(int) = std::signal(SIGPIPE, SIG_IGN);
    EXPECT_FALSE(platform::write_all(ends[1], "x"));
    std::signal(SIGPIPE, before);
    close(ends[1]);
    EXPECT_FALSE(platform::write_all(-1, "x"));
    EXPECT_TRUE(platform::write_all(-1, "")) << "nothing to write is not a failure";
}

}  // namespace
