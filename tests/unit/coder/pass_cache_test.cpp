// What a pass leaves in the page cache, on real files: a file that was not
// in the cache is let go of behind the pass, the input as it is read and
// the output once it is on the disk; a file that was in it stays there.
// Measured with mincore on a mapping of the file, apart from the pass's own
// way of asking.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "coder/file_pass.hpp"
#include "coder/transform.hpp"
#include "console/run_end.hpp"
#include "platform/files.hpp"
#include "support/scratch.hpp"
#include "support/test_console.hpp"

namespace {

constexpr std::size_t mib = std::size_t{1} << 20;
constexpr std::size_t block = mib;
const std::vector<std::uint8_t> key = {0x5a, 0x01, 0xff};

// The pass over the real files, blocks of 1 MiB and a ring of four: to a
// separate output the reader runs ahead.
int run_pass(const std::string& command_line, const std::string& extension) {
    test_support::TestConsole test{""};
    const auto flow = [&](console::Console& console, std::span<std::uint8_t> buffer) {
        const coder::PassSetup setup{platform::system_files(), command_line, buffer, block};
        coder::run_file_pass(console, setup, coder::Direction::add, key, extension);
        console::end_run();
    };
    return test_support::run_flow(test, flow, "KORVTEST", 4 * block).exit_status;
}

// The bytes of `path` in the page cache, in whole pages; -1 when it
// cannot be told.
std::int64_t cached_bytes(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return -1;
    const off_t length = ::lseek(fd, 0, SEEK_END);
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::int64_t bytes = -1;
    if (length > 0) {
        void* map = ::mmap(nullptr, static_cast<std::size_t>(length), PROT_READ, MAP_SHARED, fd, 0);
        std::vector<unsigned char> resident((static_cast<std::size_t>(length) + page - 1) / page);
        if (map != MAP_FAILED && ::mincore(map, static_cast<std::size_t>(length), resident.data()) == 0) {
            bytes = 0;
            for (const unsigned char r : resident) bytes += (r & 1) != 0 ? static_cast<std::int64_t>(page) : 0;
        }
        if (map != MAP_FAILED) ::munmap(map, static_cast<std::size_t>(length));
    } else {
        bytes = 0;
    }
    ::close(fd);
    return bytes;
}

// Writes `bytes` to `path`, on the disk, then lets the cache go of it or
// reads it all into the cache.
void make_file(const std::string& path, const std::string& bytes, bool cached) {
    test_support::write_file(path, bytes);
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
    if (cached) (void)test_support::read_file(path);
}

// Pages of files the kernel has reclaimed since it started (/proc/vmstat);
// -1 when it cannot be told.
std::int64_t pages_reclaimed() {
    std::ifstream vmstat("/proc/vmstat");
    std::string name;
    std::int64_t count = 0;
    std::int64_t total = -1;
    while (vmstat >> name >> count) {
        if (name == "pgsteal_file") return count;
        if (name == "pgsteal_kswapd" || name == "pgsteal_direct") total = (total < 0 ? 0 : total) + count;
    }
    return total;
}

// Whether the cache lets go of this file system's files and the kernel can
// say what a pass holds (cachestat, Linux 6.5): not so on a tmpfs.
bool cache_can_be_let_go(const test_support::ScratchDir& dir) {
    const std::string probe = dir / "probe";
    make_file(probe, std::string(4 * mib, 'x'), false);
    const std::int64_t left = cached_bytes(probe);
    ::unlink(probe.c_str());
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    platform::CacheHeld held;
    const bool asked = platform::system_files().cache_held(fd, 0, 4096, held) == 0;
    ::close(fd);
    return left == 0 && asked;
}

TEST(PassCache, AFileNotInTheCacheIsLetGoOfBehindThePassOneInItStays) {
    const test_support::ScratchDir dir;
    if (!cache_can_be_let_go(dir))
        GTEST_SKIP() << "this file system keeps its files in memory, or the kernel has no cachestat";
    constexpr std::size_t size = 40 * mib + 12345;
    // What stays of a file the pass lets go of: the output's last two
    // windows of writeback, the input's last window of reading.
    constexpr std::int64_t window = platform::writeback_window;
    struct Case {
        const char* name;
        bool in_place;
        bool cached;  // the input, before the pass
        std::int64_t input_most;
        std::int64_t input_least;
        std::int64_t output_most;
    };
    const std::int64_t all = (static_cast<std::int64_t>(size) + 4095) / 4096 * 4096;
    const std::vector<Case> cases = {
        {"a new output, the input not in the cache", false, false, window, 0, 2 * window},
        {"a new output, the input in the cache", false, true, all, all, 2 * window},
        {"in place, the file not in the cache", true, false, 2 * window, 0, 2 * window},
        {"in place, the file in the cache", true, true, all, all, all},
    };
    const std::string input = test_support::sample_bytes(size, 11);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::int64_t input_left = 0;
        std::int64_t least = c.input_least;
        // A file that stays in the cache can still lose a few pages to the
        // kernel's reclaim on a machine short of memory, while a pass that
        // lets go of it loses a window of it at least. A loss of less than
        // a window is taken for the kernel's only in a round in which the
        // kernel reclaimed pages; such a round is made again, a few times.
        for (int round = 0; round < 5; ++round) {
            ::unlink((dir / "data.ENC").c_str());
            make_file(dir / "data.txt", input, c.cached);
            ASSERT_EQ(cached_bytes(dir / "data.txt"), c.cached ? all : 0);
            const std::int64_t reclaimed_before = pages_reclaimed();
            ASSERT_EQ(run_pass(dir / "data.txt", c.in_place ? "" : "ENC"), 0);
            input_left = cached_bytes(dir / "data.txt");
            const bool reclaimed = reclaimed_before < 0 || pages_reclaimed() != reclaimed_before;
            least = c.cached && reclaimed ? c.input_least - window + 1 : c.input_least;
            if (input_left >= c.input_least || !reclaimed) break;
        }
        EXPECT_LE(input_left, c.input_most);
        EXPECT_GE(input_left, least);
        if (!c.in_place) {
            EXPECT_LE(cached_bytes(dir / "data.ENC"), c.output_most);
        }
    }
}

}  // namespace
