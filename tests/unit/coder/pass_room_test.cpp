// Room reserved ahead for the output: asked only for a separate output and
// only when the disk has room for the whole input, never seen in the bytes,
// the screen or the report, and given back at every end, normal or not.
// First against the fake, then on real files where the kernel shows the
// blocks a file holds past its end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "coder/file_pass.hpp"
#include "coder/transform.hpp"
#include "console/run_end.hpp"
#include "console/screen.hpp"
#include "room_watch.hpp"
#include "support/fake_files.hpp"
#include "support/scratch.hpp"
#include "support/test_console.hpp"

namespace {

using coder::Direction;

constexpr std::size_t block = 4096;
const std::vector<std::uint8_t> key = {0x5a, 0x01, 0xff};

struct Seen {
    int exit_status = -1;
    std::string report;
    std::vector<std::string> rows;
};

// The pass over `files` to `command_line`'s output, with a ring of four
// blocks: to a separate output the reader runs ahead.
Seen run_pass(platform::FileSystem& files, const std::string& command_line, const std::string& extension) {
    test_support::TestConsole test{""};
    const auto flow = [&](console::Console& console, std::span<std::uint8_t> buffer) {
        const coder::PassSetup setup{files, command_line, buffer, block};
        coder::run_file_pass(console, setup, Direction::add, key, extension);
        console::end_run();
    };
    const test_support::RunOutcome outcome = test_support::run_flow(test, flow, "KORVTEST", 4 * block);
    Seen seen{outcome.exit_status, outcome.report, test_support::screen_rows(test.console.screen)};
    // The timing line may differ by a second between two runs.
    if (seen.rows.size() > 4) seen.rows.resize(4);
    return seen;
}

std::vector<std::uint8_t> sample(std::size_t size) {
    const std::string bytes = test_support::sample_bytes(size, 7);
    return {bytes.begin(), bytes.end()};
}

TEST(PassRoom, ReservedOnlyWithRoomAndNeverSeen) {
    struct Case {
        const char* name;
        std::size_t input_size;
        std::string extension;
        std::int64_t free;  // what the disk reports free
        int reserve_error;  // the reservation fails with it
        std::function<void(fake::FakeFiles&)> fault;
        bool asked;  // whether room is reserved
    };
    constexpr std::size_t size = 50000;
    constexpr std::int64_t plenty = std::int64_t{1} << 40;
    const auto none = [](fake::FakeFiles&) {};
    const std::vector<Case> cases = {
        {"room for all of it", size, "ENC", plenty, 0, none, true},
        {"room for exactly all of it", size, "ENC", size, 0, none, true},
        {"one byte short of room", size, "ENC", size - 1, 0, none, false},
        {"the disk tells no room", size, "ENC", -EIO, 0, none, false},
        {"the reservation fails", size, "ENC", plenty, ENOSPC, none, true},
        {"the file system reserves nothing", size, "ENC", plenty, EOPNOTSUPP, none, true},
        {"in place", size, "TXT", plenty, 0, none, false},
        {"empty input", 0, "ENC", plenty, 0, none, false},
        {"an older, longer output", size, "ENC", plenty, 0,
         [](fake::FakeFiles& files) { files.add_file("data.ENC", std::vector<std::uint8_t>(3 * size, 9)); }, true},
        {"the disk fills", size, "ENC", plenty, 0, [](fake::FakeFiles& files) { files.disk_budget(20000); }, true},
        {"a write fails", size, "ENC", plenty, 0,
         [](fake::FakeFiles& files) { files.fail_write_at_or_after(12345, EIO); }, true},
        {"a read fails", size, "ENC", plenty, 0,
         [](fake::FakeFiles& files) { files.fail_read_at_or_after(30000, EIO); }, true},
        {"the last close fails", size, "ENC", plenty, 0, [](fake::FakeFiles& files) { files.fail_close(EIO); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::FakeFiles plain;
        plain.add_file("data.txt", sample(c.input_size));
        c.fault(plain);
        fake::FakeFiles roomy = plain;
        const Seen expected = run_pass(plain, "data.txt", c.extension);

        room::RoomWatch room{roomy};
        room.free = c.free;
        room.reserve_error = c.reserve_error;
        const Seen seen = run_pass(room, "data.txt", c.extension);

        EXPECT_EQ(seen.exit_status, expected.exit_status);
        EXPECT_EQ(seen.report, expected.report);
        EXPECT_EQ(seen.rows, expected.rows);
        const std::string output = "data." + c.extension;
        EXPECT_EQ(roomy.bytes_of(output), plain.bytes_of(output));
        EXPECT_EQ(roomy.bytes_of("data.txt"), plain.bytes_of("data.txt"));
        EXPECT_EQ(roomy.open_descriptors(), 0);
        EXPECT_TRUE(room.left_reserved.empty()) << room.left_reserved.front();
        ASSERT_EQ(room.reservations.size(), c.asked ? 1U : 0U);
        if (c.asked) {
            EXPECT_EQ(room.reservations[0].offset, 0);
            EXPECT_EQ(room.reservations[0].length, static_cast<std::int64_t>(c.input_size));
        }
    }
}

// ---------------------------------------------------------------- real files

// The real file system, with a failure at an offset of every read or write
// and a note of each reservation asked.
class FaultyDisk : public fake::ForwardingFiles {
public:
    FaultyDisk() : ForwardingFiles(platform::system_files()) {}

    std::int64_t read_fails_at = -1;
    std::int64_t write_fails_at = -1;
    int reservations = 0;

    std::int64_t read_at(int fd, std::uint8_t* data, std::size_t count, std::int64_t offset) override {
        if (read_fails_at >= 0 && offset >= read_fails_at) return -EIO;
        return ForwardingFiles::read_at(fd, data, count, offset);
    }
    std::int64_t write_at(int fd, const std::uint8_t* data, std::size_t count, std::int64_t offset) override {
        if (write_fails_at >= 0 && offset >= write_fails_at) return -ENOSPC;
        return ForwardingFiles::write_at(fd, data, count, offset);
    }
    int reserve(int fd, std::int64_t offset, std::int64_t length) override {
        ++reservations;
        return platform::system_files().reserve(fd, offset, length);
    }
    std::int64_t free_space(int fd) override { return platform::system_files().free_space(fd); }
};

struct stat stat_of(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info;
}

// Whether blocks reserved past the end of a file stay with it once it is
// closed here, as on ext4 and XFS; where they do not, nothing can be left
// behind to catch.
bool reserved_blocks_outlive_close(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    const bool reserved = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, 1 << 20) == 0;
    ::close(fd);
    const struct stat info = stat_of(path);
    ::unlink(path.c_str());
    return reserved && info.st_size == 0 && info.st_blocks * 512 >= (1 << 20);
}

TEST(PassRoom, RealFilesKeepNoBlocksPastTheEnd) {
    const test_support::ScratchDir dir;
    if (!reserved_blocks_outlive_close(dir / "probe")) {
        GTEST_SKIP() << "this file system keeps no blocks reserved past the end of a closed file";
    }
    struct Case {
        const char* name;
        std::int64_t read_fails_at;
        std::int64_t write_fails_at;
        std::int64_t length;  // the output's length at the end
    };
    constexpr std::size_t size = 4 << 20;
    const std::vector<Case> cases = {
        {"normal end", -1, -1, static_cast<std::int64_t>(size)},
        {"disk full", -1, 300 * 1024, 300 * 1024},
        {"read error", 200 * 1024, -1, 200 * 1024},
    };
    const std::string input = test_support::sample_bytes(size, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::write_file(dir / "data.txt", input);
        ::unlink((dir / "data.enc").c_str());
        FaultyDisk disk;
        disk.read_fails_at = c.read_fails_at;
        disk.write_fails_at = c.write_fails_at;
        const Seen seen = run_pass(disk, dir / "data.txt", "enc");
        EXPECT_EQ(seen.exit_status == 0, c.length == static_cast<std::int64_t>(size)) << seen.report;
        EXPECT_EQ(disk.reservations, 1);
        const struct stat info = stat_of(dir / "data.enc");
        EXPECT_EQ(info.st_size, c.length);
        // The bytes written take their blocks, rounded up to whole pages;
        // the 4 MiB reserved for the input must be gone.
        const std::int64_t page = 4096;
        EXPECT_LE(info.st_blocks * 512, (c.length + page - 1) / page * page + 64 * 1024);
    }
}

}  // namespace
