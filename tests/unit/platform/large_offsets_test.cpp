// Files past 4 GiB on the real file system. A 32-bit build whose off_t is
// 32 bits cannot open such a file (EOVERFLOW), refuses to write past 2 GiB
// (EFBIG), or, where an offset is cut to 32 bits, reads and writes at the
// offset's low bits. A sparse file keeps this to a few kilobytes of disk.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.hpp"

namespace {

using platform::ErrorNumber;

constexpr std::int64_t two_gib = std::int64_t{1} << 31;
constexpr std::int64_t four_gib = std::int64_t{1} << 32;
constexpr std::int64_t written_at = four_gib + 500;

const std::vector<std::uint8_t> marks = {0x4B, 0x4F, 0x52, 0x56, 0x00, 0xFF, 0x80, 0x7F};

class LargeOffsets : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "korv-large-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        path = dir + "/big.bin";
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    std::string dir;
    std::string path;
};

TEST_F(LargeOffsets, SparseFilePastFourGibIsWrittenMeasuredAndReadAtItsOwnOffsets) {
    platform::FileSystem& files = platform::system_files();
    {
        platform::OpenedFile input = platform::open_input(files, path);  // made empty
        ASSERT_EQ(input.error, ErrorNumber::none);
        platform::OpenedFile output = platform::open_output(files, path, path, input);
        ASSERT_EQ(output.error, ErrorNumber::none);
        std::size_t put = 0;
        EXPECT_EQ(platform::write_fully(files, output.fd.get(), marks.data(), marks.size(), written_at, put),
                  ErrorNumber::none);
        EXPECT_EQ(put, marks.size());
        EXPECT_EQ(platform::close_file(files, output.fd.release()), ErrorNumber::none);
        EXPECT_EQ(platform::close_file(files, input.fd.release()), ErrorNumber::none);
    }

    // Opened afresh: the length comes from the file system, not from the
    // descriptor that wrote it.
    platform::OpenedFile input = platform::open_input(files, path);
    ASSERT_EQ(input.error, ErrorNumber::none);
    std::int64_t length = 0;
    EXPECT_EQ(platform::file_length(files, input.fd.get(), length), ErrorNumber::none);
    EXPECT_EQ(length, written_at + std::ssize(marks));

    struct Case {
        const char* name;
        std::int64_t offset;
        std::vector<std::uint8_t> expected;
    };
    const std::vector<Case> cases = {
        {"the bytes past 4 GiB", written_at, marks},
        {"where an offset cut to 32 bits lands", written_at - four_gib, std::vector<std::uint8_t>(marks.size(), 0)},
        {"past 2 GiB, negative as a signed 32-bit offset", two_gib + 500, std::vector<std::uint8_t>(marks.size(), 0)},
        {"the last byte and the end", written_at + std::ssize(marks) - 1, {marks.back()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> got_bytes(marks.size(), 0xAA);
        std::size_t got = 0;
        EXPECT_EQ(platform::read_fully(files, input.fd.get(), got_bytes.data(), got_bytes.size(), c.offset, got),
                  ErrorNumber::none);
        ASSERT_EQ(got, c.expected.size());
        got_bytes.resize(got);
        EXPECT_EQ(got_bytes, c.expected);
    }

    // Cut past 4 GiB: a length cut to 32 bits would leave 504 bytes.
    platform::OpenedFile output = platform::open_output(files, path, path, input);
    ASSERT_EQ(output.error, ErrorNumber::none);
    EXPECT_EQ(platform::truncate_file(files, output.fd.get(), written_at + 4), ErrorNumber::none);
    EXPECT_EQ(platform::file_length(files, input.fd.get(), length), ErrorNumber::none);
    EXPECT_EQ(length, written_at + 4);
    EXPECT_EQ(platform::close_file(files, output.fd.release()), ErrorNumber::none);
    EXPECT_EQ(platform::close_file(files, input.fd.release()), ErrorNumber::none);
}

}  // namespace
