// A pass over an input of just over 4 GiB, without storing it: a file
// system of its own makes each input byte from its offset and checks the
// output bytes near the 2 GiB and 4 GiB marks as they are written.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "coder/file_pass.hpp"
#include "coder/transform.hpp"
#include "console/run_end.hpp"
#include "console/screen.hpp"
#include "support/test_console.hpp"

namespace {

// The one is widened before the shift, since 2^31 does not fit a 32-bit int.
constexpr std::int64_t two_gib = std::int64_t{1} << 31;
constexpr std::int64_t four_gib = std::int64_t{1} << 32;
// The extra 1000 bytes have offsets that need more than 32 bits, and they keep 2 GiB just under
// half of the input, which the expected figures below depend on.
constexpr std::int64_t input_length = four_gib + 1000;
// A power of two that divides 2 GiB into 8192 blocks, so full blocks read from offset 0 end
// exactly on the positions that the figures are looked up at.
constexpr std::size_t block_bytes = 262144;
constexpr int input_fd = 3;
constexpr int output_fd = 4;
constexpr std::int64_t period = 251;

// The input byte at an offset: a short period, plus a step at every 2 GiB
// so that offsets 2^31 and 2^32 apart give different bytes.
std::uint8_t input_byte(std::int64_t offset) {
    return static_cast<std::uint8_t>(offset % period + (offset >> 31) * 17);
}

// The windows must not overlap and must lie inside the input, because the test compares the sum of
// their sizes with the number of bytes checked.
struct Window {
    std::int64_t from;
    std::int64_t to;  // one past the end
};

const std::vector<Window> checked = {
    {0, 4096}, {two_gib - 3000, two_gib + 3000}, {four_gib - 3000, input_length},  // the last 1000 bytes lie past 4 GiB
};

class GeneratedFiles : public platform::FileSystem {
public:
    GeneratedFiles(std::vector<std::uint8_t> key, const console::Screen& screen)
        : key_(std::move(key)), screen_(screen) {
        // One pattern per 2 GiB step, long enough that any read is one copy.
        for (std::size_t step = 0; step < patterns_.size(); ++step) {
            patterns_[step].resize(block_bytes + period);
            for (std::size_t i = 0; i < patterns_[step].size(); ++i) {
                const auto offset = static_cast<std::int64_t>(i) + static_cast<std::int64_t>(step) * two_gib;
                patterns_[step][i] = input_byte(offset);
            }
        }
    }

    // One past the highest byte written, which is also the length reported for the output.
    std::int64_t written_end = 0;
    std::int64_t bytes_checked = 0;
    std::int64_t mismatches = 0;
    // Writes that did not start where the output ended, whether they left a gap or went back.
    std::int64_t out_of_order_writes = 0;
    bool truncated = false;
    // Row 4 and the input position each time the input's length is asked.
    std::vector<std::pair<std::int64_t, std::string>> row_4_at_lengths;
    std::int64_t last_read_end = 0;

    int open(const std::string& path, platform::OpenFor mode, std::uint32_t) override {
        if (path == "big.bin" && mode == platform::OpenFor::reading_create) return input_fd;
        if (path == "big.ENC" && mode == platform::OpenFor::writing_create) return output_fd;
        return -2;  // ENOENT
    }

    std::int64_t read_at(int fd, std::uint8_t* data, std::size_t count, std::int64_t offset) override {
        if (fd != input_fd || offset < 0 || offset >= input_length) return 0;
        const auto available = static_cast<std::size_t>(
            std::min<std::int64_t>(std::min<std::int64_t>(static_cast<std::int64_t>(count), input_length - offset),
                                   two_gib - offset % two_gib));  // one 2 GiB step per read
        const auto& pattern = patterns_[static_cast<std::size_t>(offset / two_gib)];
        const std::size_t first = static_cast<std::size_t>(offset % two_gib % period);
        std::memcpy(data, pattern.data() + first, std::min(available, block_bytes));
        const std::size_t given = std::min(available, block_bytes);
        last_read_end = offset + static_cast<std::int64_t>(given);
        return static_cast<std::int64_t>(given);
    }

    std::int64_t write_at(int fd, const std::uint8_t* data, std::size_t count, std::int64_t offset) override {
        if (fd != output_fd) return -9;  // EBADF
        if (offset != written_end) ++out_of_order_writes;
        const std::int64_t end = offset + static_cast<std::int64_t>(count);
        for (const Window& window : checked) {
            // Visits just the part of this write that falls in the window, and nothing when they
            // do not meet, so nearly all of the 4 GiB passes without a comparison.
            for (std::int64_t at = std::max(offset, window.from); at < std::min(end, window.to); ++at) {
                // The key repeats from offset 0 of the file, whatever the block. At 2^32 the key
                // index is 4, so 157 + 0x80 = 285 is stored as 29.
                const std::uint8_t key_byte = key_[static_cast<std::size_t>(at % std::ssize(key_))];
                const auto expected = static_cast<std::uint8_t>(input_byte(at) + key_byte);
                if (data[at - offset] != expected) ++mismatches;
                ++bytes_checked;
            }
        }
        written_end = std::max(written_end, end);
        return static_cast<std::int64_t>(count);
    }

    std::int64_t length(int fd) override {
        if (fd == output_fd) return written_end;
        // Pairs the row with the end of the latest read, so that the test can look up what was
        // shown at a given position.
        row_4_at_lengths.emplace_back(last_read_end, console::row_text(screen_, 3));
        return input_length;
    }

    int identify(int fd, platform::FileIdentity& identity) override {
        // The descriptor is part of the identity, so input and output never look like the same
        // file.
        identity = {1, static_cast<std::uint64_t>(fd), false};
        return 0;
    }
    int truncate(int, std::int64_t) override {
        // Only noted: the test expects that a complete pass never shortens a file.
        truncated = true;
        return 0;
    }
    int close(int) override { return 0; }
    int lock(int, platform::LockFor) override { return 0; }
    // The output name is reported as free.
    bool exists(const std::string& path) override { return path == "big.bin"; }
    std::vector<std::string> list_directory(const std::string&) override { return {"big.bin"}; }

private:
    std::vector<std::uint8_t> key_;
    const console::Screen& screen_;
    std::array<std::vector<std::uint8_t>, 3> patterns_;
};

// Keeps the leading blanks and drops whatever follows the percent sign. A row without one gives an
// empty string, which matches no expected figure.
std::string figure_of(const std::string& row) {
    const std::size_t percent = row.find('%');
    return percent == std::string::npos ? std::string{} : row.substr(0, percent + 1);
}

TEST(LargeFile, PassOverFourGibKeepsOffsetsKeyPositionsAndFigures) {
    // Seven bytes: 2^31 and 2^32 are not multiples of 7, so a key position
    // that was cut to 32 bits, or restarted, shows in the checked bytes.
    const std::vector<std::uint8_t> key = {0x01, 0x10, 0x20, 0x40, 0x80, 0xC3, 0xFE};
    test_support::TestConsole test{""};
    GeneratedFiles files{key, test.console.screen};
    const auto flow = [&](console::Console& console, std::span<std::uint8_t> buffer) {
        const coder::PassSetup setup{files, "big.bin", buffer, buffer.size()};
        coder::run_file_pass(console, setup, coder::Direction::add, key, "ENC");
        console::end_run();
    };
    const test_support::RunOutcome outcome = test_support::run_flow(test, flow, "KORVTEST", block_bytes);
    EXPECT_EQ(outcome.exit_status, 0) << outcome.report;
    EXPECT_EQ(files.written_end, input_length);
    EXPECT_EQ(files.out_of_order_writes, 0);
    EXPECT_EQ(files.mismatches, 0);
    std::int64_t window_bytes = 0;
    for (const Window& window : checked) window_bytes += window.to - window.from;
    EXPECT_EQ(files.bytes_checked, window_bytes);
    EXPECT_FALSE(files.truncated);

    struct Case {
        const char* name;
        std::int64_t position;
        std::string figure;
    };
    const std::vector<Case> cases = {
        {"just before 2 GiB", two_gib - static_cast<std::int64_t>(block_bytes), " 49%"},
        {"at 2 GiB", two_gib, " 49%"},
        {"past 2 GiB", two_gib + static_cast<std::int64_t>(block_bytes) * 8, " 50%"},
        {"at 4 GiB", four_gib, " 99%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = std::find_if(files.row_4_at_lengths.begin(), files.row_4_at_lengths.end(),
                                        [&](const auto& seen) { return seen.first == c.position; });
        ASSERT_NE(found, files.row_4_at_lengths.end());
        EXPECT_EQ(figure_of(found->second), c.figure);
    }
    const std::vector<std::string> rows = test_support::screen_rows(test.console.screen);
    ASSERT_GE(rows.size(), 4U);
    EXPECT_EQ(rows[3], " 100%");
}

}  // namespace
