// The reader thread and what only it can get wrong: something thrown while
// reading ahead ends the run on the main thread, after the blocks before it
// were written and shown, as it would with one block at a time.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "coder/file_pass.hpp"
#include "coder/transform.hpp"
#include "console/run_end.hpp"
#include "console/screen.hpp"
#include "support/fake_files.hpp"
#include "support/scratch.hpp"
#include "support/test_console.hpp"
#include "threaded_files.hpp"

namespace {

using coder::Direction;

// Reads from `offset` on throw, as a file system that runs out of memory.
class ThrowingReads : public fake::ForwardingFiles {
public:
    ThrowingReads(platform::FileSystem& inner, std::int64_t offset) : ForwardingFiles(inner), offset_(offset) {}
    std::int64_t read_at(int fd, std::uint8_t* data, std::size_t count, std::int64_t offset) override {
        if (offset >= offset_) throw std::bad_alloc();
        return ForwardingFiles::read_at(fd, data, count, offset);
    }

private:
    std::int64_t offset_;
};

struct Seen {
    int exit_status = -1;
    std::string report;
    std::vector<std::uint8_t> output;
    std::vector<std::string> rows;
    int open_descriptors = -1;
};

Seen run_pass(std::size_t block, std::size_t slots, std::int64_t throw_at) {
    fake::FakeFiles files;
    const std::string sample = test_support::sample_bytes(40000, 5);
    files.add_file("data.txt", std::vector<std::uint8_t>(sample.begin(), sample.end()));
    threaded::LockedFiles locked{files};
    ThrowingReads throwing{locked, throw_at};
    test_support::TestConsole test{""};
    const auto flow = [&](console::Console& console, std::span<std::uint8_t> buffer) {
        const coder::PassSetup setup{throwing, "data.txt", buffer, block};
        coder::run_file_pass(console, setup, Direction::subtract, std::vector<std::uint8_t>{7, 8, 9}, "ENC");
        console::end_run();
    };
    const test_support::RunOutcome outcome = test_support::run_flow(test, flow, "KORVTEST", block * slots);
    return {outcome.exit_status, outcome.report, files.bytes_of("data.ENC"),
            test_support::screen_rows(test.console.screen), files.open_descriptors()};
}

// Notes whether a read came from another thread than the one that made it.
class ReadingThreads : public fake::ForwardingFiles {
public:
    explicit ReadingThreads(platform::FileSystem& inner) : ForwardingFiles(inner) {}
    std::int64_t read_at(int fd, std::uint8_t* data, std::size_t count, std::int64_t offset) override {
        if (std::this_thread::get_id() != made_on_) read_elsewhere = true;
        return ForwardingFiles::read_at(fd, data, count, offset);
    }
    std::atomic<bool> read_elsewhere{false};

private:
    const std::thread::id made_on_ = std::this_thread::get_id();
};

TEST(PassAhead, AFileOfOneBlockIsReadWithoutASecondThread) {
    struct Case {
        std::size_t size;
        bool ahead;  // read on a second thread
    };
    // A file of one block as asked, 4096 bytes, goes in turn, cut into
    // blocks of a chunk for its figures; a longer one is read ahead.
    const std::vector<Case> cases = {{1, false}, {1024, false}, {4096, false}, {4097, true}, {40000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        fake::FakeFiles files;
        const std::string sample = test_support::sample_bytes(c.size, 6);
        files.add_file("data.txt", std::vector<std::uint8_t>(sample.begin(), sample.end()));
        threaded::LockedFiles locked{files};
        ReadingThreads reading{locked};
        test_support::TestConsole test{""};
        const auto flow = [&](console::Console& console, std::span<std::uint8_t> buffer) {
            const coder::PassSetup setup{reading, "data.txt", buffer, 4096};
            coder::run_file_pass(console, setup, Direction::add, std::vector<std::uint8_t>{7, 8, 9}, "ENC");
        };
        EXPECT_EQ(test_support::run_flow(test, flow, "KORVTEST", 4 * 4096).exit_status, 0);
        EXPECT_EQ(reading.read_elsewhere, c.ahead);
        EXPECT_EQ(files.bytes_of("data.ENC").size(), c.size);
    }
}

TEST(PassAhead, ThrownWhileReadingAheadEndsAsItWouldInTurn) {
    for (const std::int64_t throw_at : {0, 4096, 12288, 36864}) {
        SCOPED_TRACE(throw_at);
        const Seen in_turn = run_pass(4096, 1, throw_at);
        ASSERT_NE(in_turn.exit_status, 0);
        for (const std::size_t slots : {2U, 4U}) {
            SCOPED_TRACE(slots);
            const Seen ahead = run_pass(4096, slots, throw_at);
            EXPECT_EQ(ahead.exit_status, in_turn.exit_status);
            EXPECT_EQ(ahead.report, in_turn.report);
            EXPECT_EQ(ahead.output, in_turn.output);
            EXPECT_EQ(ahead.rows, in_turn.rows);
            EXPECT_EQ(ahead.open_descriptors, 0);
        }
    }
}

}  // namespace
