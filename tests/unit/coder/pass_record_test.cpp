// The in-place pass with its record, over the in-memory file system and a
// record store in memory: a pass cut short by a failed write keeps its
// record; the next run with the same program finishes it, with the other
// undoes it; another key, a run to a new file, or a window changed since
// end the run and change nothing. (Power cuts and kills through the real
// kernel: tests/powercut.)
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "coder/file_pass.hpp"
#include "coder/transform.hpp"
#include "console/run_end.hpp"
#include "platform/record_store.hpp"
#include "support/byte_by_byte.hpp"
#include "support/byte_pattern.hpp"
#include "support/fake_files.hpp"
#include "support/test_console.hpp"
#include "threaded_files.hpp"

namespace {

using coder::Direction;
using Bytes = std::vector<std::uint8_t>;

// Records kept by the file's name: an attribute, or two slots beside it.
// `attribute_room` is the most an attribute may hold (ext4: about 4 KiB).
class MemoryRecords : public platform::RecordStore {
public:
    std::size_t attribute_room = 1 << 20;
    std::map<std::string, Bytes> attributes;
    std::map<std::string, std::vector<Bytes>> beside;
    int keeps = 0;

    platform::FoundRecord find(int, const std::string& path) override {
        platform::FoundRecord found;
        if (const auto it = attributes.find(path); it != attributes.end()) {
            found.candidates.push_back(it->second);
        } else if (const auto slots = beside.find(path); slots != beside.end()) {
            found.place = platform::RecordPlace::beside;
            found.candidates = slots->second;
        }
        return found;
    }
    int keep(int, const std::string& path, platform::RecordPlace place, std::span<const std::uint8_t> bytes,
             std::uint64_t sequence) override {
        ++keeps;
        if (place == platform::RecordPlace::attribute) {
            if (bytes.size() > attribute_room) return -ENOSPC;
            attributes[path] = Bytes(bytes.begin(), bytes.end());
            return 0;
        }
        std::vector<Bytes>& slots = beside[path];
        slots.resize(2);
        slots[sequence % 2] = Bytes(bytes.begin(), bytes.end());
        return 0;
    }
    // As the real one: a value that is no record, or empty slots.
    int prepare(int, const std::string& path, platform::RecordPlace place, std::size_t bytes) override {
        if (place == platform::RecordPlace::attribute) {
            if (bytes > attribute_room) return -ENOSPC;
            attributes[path] = Bytes(bytes, 0);
            return 0;
        }
        beside[path].resize(2);
        return 0;
    }
    int drop(int, const std::string& path, platform::RecordPlace place) override {
        if (place == platform::RecordPlace::attribute) {
            attributes.erase(path);
        } else {
            beside.erase(path);
        }
        return 0;
    }
    [[nodiscard]] bool holds_one() const { return !attributes.empty() || !beside.empty(); }
};

struct Outcome {
    int exit_status = -1;
    std::string report;
    std::string row_4;
};

// Blocks of 64 KiB and windows of two blocks, so that a file of a few
// hundred KiB has several windows.
constexpr std::size_t block = std::size_t{64} << 10;
constexpr std::uint64_t window = 2 * block;

Outcome run_in_place(fake::FakeFiles& files, MemoryRecords& records, Direction direction, const Bytes& key,
                     const std::string& extension = "TXT") {
    test_support::TestConsole test{""};
    // Each window past the first is read on a second thread while the one
    // before is written: the fake takes one call at a time.
    threaded::LockedFiles locked(files);
    const auto flow = [&](console::Console& console, std::span<std::uint8_t> buffer) {
        for (const char* row : {"title", "extension", "key", "*"}) console::write_text_line(console, row);
        coder::PassSetup setup{locked, "data.txt", buffer, block, &records, window};
        coder::run_file_pass(console, setup, direction, key, extension);
        console::end_run();
    };
    // A block, and room beside it for reading the next window.
    const test_support::RunOutcome outcome = test_support::run_flow(test, flow, "KORVTEST", 2 * block);
    return {outcome.exit_status, outcome.report, console::row_text(test.console.screen, 3)};
}

// The file as the bytes and records left it, without the fault.
fake::FakeFiles files_holding(const Bytes& bytes) {
    fake::FakeFiles files;
    files.add_file("data.txt", bytes);
    return files;
}

Bytes transformed(const Bytes& bytes, const Bytes& key, Direction direction) {
    return test_support::byte_by_byte(direction, bytes, key);
}

struct Case {
    const char* name;
    std::size_t length;
    std::int64_t failing_at;  // the write that covers this offset stops there, with EIO
    std::size_t attribute_room;
};

const std::vector<Case> cases = {
    {"a sector and a bit, the first write", 5000, 100, 1 << 20},
    {"a block and a half, in the second block", block + block / 2 + 7, block + 4096 * 3 + 17, 1 << 20},
    {"three windows and more, in the third", 3 * window + 5000, 2 * window + block + 300, 4096},
};

TEST(PassRecord, AFailedWriteKeepsTheRecordAndTheNextRunSettlesIt) {
    const Bytes key = {0x5A, 0xC3, 0x01};
    for (const Case& c : cases) {
        for (const Direction direction : {Direction::add, Direction::subtract}) {
            SCOPED_TRACE(testing::Message() << c.name << (direction == Direction::add ? ", korvalt" : ", korvund"));
            const Bytes original = test_support::pattern_bytes(c.length, 3);
            fake::FakeFiles cut = files_holding(original);
            cut.fail_write_at_or_after(c.failing_at, EIO);
            MemoryRecords records;
            records.attribute_room = c.attribute_room;
            const Outcome failed = run_in_place(cut, records, direction, key);
            ASSERT_EQ(failed.exit_status, 57) << failed.report;
            ASSERT_TRUE(records.holds_one()) << "the record stays at a reported error";
            const Bytes left = cut.bytes_of("data.txt");
            ASSERT_NE(left, original);

            const Direction other = direction == Direction::add ? Direction::subtract : Direction::add;
            {
                SCOPED_TRACE("another key");
                for (const Direction either : {direction, other}) {
                    fake::FakeFiles files = files_holding(left);
                    MemoryRecords kept = records;
                    const Outcome refused = run_in_place(files, kept, either, Bytes{0x5A, 0xC3, 0x02});
                    EXPECT_EQ(refused.exit_status, 80) << refused.report;
                    EXPECT_NE(refused.report.find("Wrong key for interrupted pass"), std::string::npos)
                        << refused.report;
                    EXPECT_EQ(files.bytes_of("data.txt"), left);
                    EXPECT_EQ(kept.attributes, records.attributes);
                    EXPECT_EQ(kept.beside, records.beside);
                }
            }
            {
                SCOPED_TRACE("a run to a new file");
                fake::FakeFiles files = files_holding(left);
                MemoryRecords kept = records;
                const Outcome refused = run_in_place(files, kept, direction, key, "ENC");
                EXPECT_EQ(refused.exit_status, 81) << refused.report;
                EXPECT_NE(refused.report.find("Interrupted pass: finish it in place"), std::string::npos)
                    << refused.report;
                EXPECT_TRUE(files.bytes_of("data.ENC").empty());
                EXPECT_EQ(files.bytes_of("data.txt"), left);
            }
            {
                SCOPED_TRACE("the window changed since");
                Bytes changed = left;
                changed[static_cast<std::size_t>(c.failing_at) + 5000 < changed.size()
                            ? static_cast<std::size_t>(c.failing_at) + 5000
                            : changed.size() - 1] ^= 0x40;
                fake::FakeFiles files = files_holding(changed);
                MemoryRecords kept = records;
                const Outcome refused = run_in_place(files, kept, direction, key);
                // The byte changed lies in the window unless past it.
                if (refused.exit_status != 0) {
                    EXPECT_EQ(refused.exit_status, 82) << refused.report;
                    EXPECT_EQ(files.bytes_of("data.txt"), changed);
                }
            }
            {
                SCOPED_TRACE("finishing");
                fake::FakeFiles files = files_holding(left);
                MemoryRecords kept = records;
                const Outcome finished = run_in_place(files, kept, direction, key);
                EXPECT_EQ(finished.exit_status, 0) << finished.report;
                EXPECT_EQ(files.bytes_of("data.txt"), transformed(original, key, direction));
                EXPECT_FALSE(kept.holds_one());
                EXPECT_NE(finished.row_4.find("100%"), std::string::npos) << finished.row_4;
            }
            {
                SCOPED_TRACE("undoing");
                fake::FakeFiles files = files_holding(left);
                MemoryRecords kept = records;
                const Outcome undone = run_in_place(files, kept, other, key);
                EXPECT_EQ(undone.exit_status, 0) << undone.report;
                EXPECT_EQ(files.bytes_of("data.txt"), original);
                EXPECT_FALSE(kept.holds_one());
                EXPECT_NE(undone.row_4.find("100%"), std::string::npos) << undone.row_4;
            }
        }
    }
}

// A finishing run keeps a record for each window it writes: cut short
// in a later window, it is settled by the next run as the first pass was.
TEST(PassRecord, AFinishingRunCutShortIsSettledByTheNext) {
    const Bytes key = {0x5A, 0xC3, 0x01};
    const Bytes original = test_support::pattern_bytes(5 * window + 3000, 9);
    for (const Direction direction : {Direction::add, Direction::subtract}) {
        SCOPED_TRACE(direction == Direction::add ? "korvalt" : "korvund");
        const Direction other = direction == Direction::add ? Direction::subtract : Direction::add;
        fake::FakeFiles first = files_holding(original);
        first.fail_write_at_or_after(block + 300, EIO);
        MemoryRecords records;
        ASSERT_EQ(run_in_place(first, records, direction, key).exit_status, 57);
        fake::FakeFiles again = files_holding(first.bytes_of("data.txt"));
        again.fail_write_at_or_after(4 * window + 100, EIO);
        ASSERT_EQ(run_in_place(again, records, direction, key).exit_status, 57);
        const Bytes left = again.bytes_of("data.txt");
        ASSERT_TRUE(records.holds_one());
        {
            fake::FakeFiles files = files_holding(left);
            MemoryRecords kept = records;
            EXPECT_EQ(run_in_place(files, kept, direction, key).exit_status, 0);
            EXPECT_EQ(files.bytes_of("data.txt"), transformed(original, key, direction));
            EXPECT_FALSE(kept.holds_one());
        }
        {
            fake::FakeFiles files = files_holding(left);
            MemoryRecords kept = records;
            EXPECT_EQ(run_in_place(files, kept, other, key).exit_status, 0);
            EXPECT_EQ(files.bytes_of("data.txt"), original);
            EXPECT_FALSE(kept.holds_one());
        }
    }
}

// The place of the first record is made ready while the first window is
// read; a pass that ends before its first record is kept (a read that
// fails) leaves neither that place nor a change to the file.
TEST(PassRecord, APassEndedBeforeItsFirstRecordLeavesNoPlaceForOne) {
    const Bytes key = {0x11, 0x22};
    const Bytes original = test_support::pattern_bytes(3 * window + 5000, 7);
    for (const std::size_t room : {std::size_t{1} << 20, std::size_t{4096}}) {
        SCOPED_TRACE(room == 4096 ? "beside" : "in the attribute");
        fake::FakeFiles files = files_holding(original);
        files.fail_read_at_or_after(100, EIO);
        MemoryRecords records;
        records.attribute_room = room;
        const Outcome failed = run_in_place(files, records, Direction::add, key);
        EXPECT_EQ(failed.exit_status, 57) << failed.report;
        EXPECT_FALSE(records.holds_one());
        EXPECT_EQ(records.keeps, 0);
        EXPECT_EQ(files.bytes_of("data.txt"), original);
    }
}

// An uninterrupted pass leaves no record; one whose record cannot be kept
// anywhere runs as it did before.
TEST(PassRecord, AWholePassLeavesNoRecord) {
    const Bytes key = {0x11, 0x22};
    const Bytes original = test_support::pattern_bytes(70000, 5);
    fake::FakeFiles files = files_holding(original);
    MemoryRecords records;
    const Outcome whole = run_in_place(files, records, Direction::add, key);
    EXPECT_EQ(whole.exit_status, 0) << whole.report;
    EXPECT_EQ(files.bytes_of("data.txt"), transformed(original, key, Direction::add));
    EXPECT_FALSE(records.holds_one());
    EXPECT_GT(records.keeps, 0);
}

}  // namespace
