// Number texts, the progress percentage and the time of day. The two
// figures are checked against the x86-64 80-bit long double, which rounds
// with the 64-bit significand that defines them.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "coder/numbers.hpp"

namespace {

// Rounds twice in long double, once for the quotient and once for the product, and both roundings
// decide the figure: 53 / 100 lands a little below 0.53 and ends as 52, while 29 / 100 still gives
// 29. Length must not be zero.
int long_double_percentage(std::int64_t position, std::int64_t length) {
    const long double share = static_cast<long double>(position) / static_cast<long double>(length);
    return static_cast<int>(std::floor(share * 100.0L));
}

TEST(NumberText, SignCharacterThenDigits) {
    struct Case {
        const char* name;
        std::int64_t number;
        std::string text;
    };
    // The smallest value has a magnitude one above the largest, so its digits cannot be had by
    // negating it in 64 bits.
    const std::vector<Case> cases = {
        {"zero has a blank", 0, " 0"},
        {"positive has a blank", 100, " 100"},
        {"negative has a minus", -5, "-5"},
        {"seven digits", 1234567, " 1234567"},
        {"largest", std::numeric_limits<std::int64_t>::max(), " 9223372036854775807"},
        {"smallest", std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(coder::number_text(c.number), c.text);
    }
}

TEST(Percentage, NamedQuotients) {
    struct Case {
        const char* name;
        std::int64_t position;
        std::int64_t length;
        int figure;
    };
    const std::vector<Case> cases = {
        {"nothing done", 0, 1000, 0},
        {"all done", 1000, 1000, 100},
        {"first of 1000", 256, 1000, 25},
        {"second of 1000", 512, 1000, 51},
        {"third of 1000", 768, 1000, 76},
        {"257 after one chunk", 256, 257, 99},
        {"300 after one chunk", 256, 300, 85},
        {"0.53 rounds below", 53, 100, 52},
        {"0.59 rounds below", 59, 100, 58},
        {"0.29 stays (53 bits would give 28)", 29, 100, 29},
        {"0.57 stays (53 bits would give 56)", 57, 100, 57},
        {"0.58 stays (53 bits would give 57)", 58, 100, 58},
        {"one byte short of 4 GiB + 1", std::int64_t{1} << 32, (std::int64_t{1} << 32) + 1, 99},
        {"half of the largest length", std::numeric_limits<std::int64_t>::max() / 2,
         std::numeric_limits<std::int64_t>::max(), 49},
        {"one byte of the largest length", 1, std::numeric_limits<std::int64_t>::max(), 0},
        {"past the length", 3, 2, 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(coder::percentage(c.position, c.length), c.figure);
    }
}

TEST(Percentage, FileOf25600BytesShowsTheRoundingAtChunks53And59) {
    const std::int64_t length = 25600;
    struct Case {
        const char* name;
        std::int64_t chunk;
        int figure;
    };
    const std::vector<Case> cases = {
        {"chunk 52", 52, 52}, {"chunk 53", 53, 52}, {"chunk 54", 54, 54},
        {"chunk 58", 58, 58}, {"chunk 59", 59, 58}, {"chunk 60", 60, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(coder::percentage(c.chunk * 256, length), c.figure);
    }
}

TEST(Percentage, ExactFloorExceptAt053And059) {
    for (std::int64_t length = 1; length <= 1500; ++length) {
        for (std::int64_t position = 0; position <= length; ++position) {
            int exact = static_cast<int>(100 * position / length);
            // Catches these two shares in unreduced form too: 106 of 200 is exactly 53 percent,
            // and the expected figure drops to 52.
            if (position * 100 == 53 * length || position * 100 == 59 * length) --exact;
            ASSERT_EQ(coder::percentage(position, length), exact) << position << " / " << length;
        }
    }
}

TEST(Percentage, AgreesWithLongDouble) {
    if (LDBL_MANT_DIG != 64) GTEST_SKIP() << "long double has no 64-bit significand here";
    for (std::int64_t length = 1; length <= 300; ++length) {
        for (std::int64_t position = 1; position <= 2 * length; ++position) {
            ASSERT_EQ(coder::percentage(position, length), long_double_percentage(position, length))
                << position << " / " << length;
        }
    }
    std::mt19937_64 random{20261222};
    for (int round = 0; round < 400000; ++round) {
        // Lengths of every magnitude up to 2^63 - 1, positions up to the length.
        const int bits = 1 + static_cast<int>(random() % 63);
        const std::uint64_t top =
            bits == 63 ? std::uint64_t{std::numeric_limits<std::int64_t>::max()} : (std::uint64_t{1} << bits) - 1;
        const auto length = static_cast<std::int64_t>(1 + random() % top);
        const auto position = static_cast<std::int64_t>(1 + random() % static_cast<std::uint64_t>(length));
        ASSERT_EQ(coder::percentage(position, length), long_double_percentage(position, length))
            << position << " / " << length;
    }
}

TEST(ElapsedSeconds, WholeSecondsRoundedDown) {
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        platform::Clock::duration elapsed;
        std::int64_t seconds;
    };
    const std::vector<Case> cases = {
        {"no time", 0ns, 0},        {"under a second", 999'999'999ns, 0},     {"exactly one", 1s, 1},
        {"5.3 seconds", 5300ms, 5}, {"a day and a bit", 86400s + 1ms, 86400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(coder::elapsed_seconds(c.elapsed), c.seconds);
    }
}

}  // namespace
