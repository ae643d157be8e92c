// What every file fault leaves behind, checked against one rule: exactly one
// report with the fault's message, that message's number as exit status,
// and an output that holds the transform of the bytes the disk took, in
// order, followed by what the output held before. Nothing else changes:
// the input stays as it was unless it is the output, and no file appears
// that the run did not open.
//
// Each fault runs against three outputs: the input itself (in place), an
// existing output longer than the input, and an output that did not exist;
// and with one block at a time as well as with a reader thread ahead of
// the writer, the writer also held back so that the reader meets the fault
// first.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <span>
#include <string>
#include <vector>

#include "coder/command_tail.hpp"
#include "coder/file_pass.hpp"
#include "coder/transform.hpp"
#include "console/run_end.hpp"
#include "room_watch.hpp"
#include "support/byte_by_byte.hpp"
#include "support/byte_pattern.hpp"
#include "support/fake_files.hpp"
#include "support/report_pattern.hpp"
#include "support/test_console.hpp"
#include "threaded_files.hpp"

namespace {

using coder::Direction;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t input_size = 1000;  // chunks of 256, 256, 256 and 232
constexpr std::size_t former_size = 1500;
// Blocks of `block` bytes in a ring of `slots`: two or more put a reader
// thread ahead of the writer to a separate output.
struct BlockPass {
    std::size_t block;
    std::size_t slots;
    bool writer_behind;
};
const std::vector<BlockPass> block_passes = {
    {256, 1, false}, {4096, 1, false}, {262144, 1, false}, {256, 4, false},
    {256, 4, true},  {256, 2, true},   {4096, 4, false},
};
const Bytes key = {0x10, 0x20, 0x30};

// The fake file system, with opens that fail by the access they ask for:
// the in-place output has the input's name, so a fault scripted by name
// could not tell its open from the input's.
class FaultyOpens : public fake::ForwardingFiles {
public:
    explicit FaultyOpens(fake::FakeFiles& inner) : ForwardingFiles(inner), inner_(inner) {}

    int input_open_error = 0;
    int output_open_error = 0;

    int open(const std::string& path, platform::OpenFor mode, std::uint32_t permissions) override {
        const int error = mode == platform::OpenFor::reading_create ? input_open_error : output_open_error;
        if (error != 0) return -error;
        return inner_.open(path, mode, permissions);
    }

private:
    fake::FakeFiles& inner_;
};

struct Rig {
    fake::FakeFiles files;
    FaultyOpens opens{files};
};

enum class Target { in_place, over_longer, fresh };

const char* target_name(Target target) {
    switch (target) {
        case Target::in_place:
            return "in place";
        case Target::over_longer:
            return "over a longer output";
        case Target::fresh:
            return "to a new output";
    }
    return "?";
}

Bytes first(const Bytes& bytes, std::size_t count) {
    return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(count, bytes.size()))};
}

Bytes from(const Bytes& bytes, std::size_t offset) {
    if (offset >= bytes.size()) return {};
    return {bytes.begin() + static_cast<std::ptrdiff_t>(offset), bytes.end()};
}

Bytes joined(Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

struct FaultCase {
    std::string name;
    std::string kind;  // for the tally of faults injected
    std::function<void(Rig&)> inject;
    std::vector<Target> targets;
    int number;          // 0: the run ends normally
    std::string text;    // the message of the report
    bool output_opened;  // false: the output keeps exactly what it had
    std::size_t taken;   // bytes of the transform the output received
    bool cut;            // the pass got as far as cutting a longer output
};

const std::vector<Target> all_targets = {Target::in_place, Target::over_longer, Target::fresh};

std::vector<FaultCase> write_fault_cases() {
    struct Kind {
        const char* kind;
        int error;  // 0: the write takes nothing
        int number;
        const char* text;
    };
    const std::vector<Kind> kinds = {
        {"write ENOSPC", ENOSPC, 61, "Disk full"},  {"write EDQUOT", EDQUOT, 61, "Disk full"},
        {"write EFBIG", EFBIG, 61, "Disk full"},    {"write takes 0", 0, 61, "Disk full"},
        {"write EIO", EIO, 57, "Device I/O error"},
    };
    struct Where {
        const char* name;
        std::size_t offset;
    };
    // With chunks of 256, 100 is inside the first, 600 inside the third,
    // 768 the start of the last and 999 its last byte: every write that
    // covers the offset takes the bytes before it, then the next fails.
    const std::vector<Where> places = {
        {"at the first byte", 0},   {"in the first chunk", 100}, {"in the middle", 600},
        {"at the last chunk", 768}, {"at the last byte", 999},
    };
    std::vector<FaultCase> cases;
    for (const Kind& k : kinds) {
        for (const Where& w : places) {
            const int error = k.error;
            const auto offset = static_cast<std::int64_t>(w.offset);
            cases.push_back({std::string(k.kind) + " " + w.name, k.kind,
                             [error, offset](Rig& rig) { rig.files.fail_write_at_or_after(offset, error); },
                             all_targets, k.number, k.text, true, w.offset, false});
        }
    }
    return cases;
}

std::vector<FaultCase> read_fault_cases() {
    std::vector<FaultCase> cases;
    for (const std::size_t offset : {0UL, 100UL, 600UL, 768UL, 999UL}) {
        const auto at = static_cast<std::int64_t>(offset);
        cases.push_back({"read EIO at " + std::to_string(offset), "read EIO",
                         [at](Rig& rig) { rig.files.fail_read_at_or_after(at, EIO); }, all_targets, 57,
                         "Device I/O error", true, offset, false});
    }
    return cases;
}

std::vector<FaultCase> open_fault_cases() {
    struct Kind {
        const char* name;
        int error;
        int number;
        const char* text;
    };
    const std::vector<Kind> kinds = {
        {"EACCES", EACCES, 75, "Path/File access error"}, {"EROFS", EROFS, 70, "Permission denied"},
        {"ENOMEDIUM", ENOMEDIUM, 71, "Disk not ready"},   {"EMFILE", EMFILE, 75, "Path/File access error"},
        {"ETXTBSY", ETXTBSY, 70, "Permission denied"},
    };
    std::vector<FaultCase> cases;
    for (const Kind& k : kinds) {
        const int error = k.error;
        cases.push_back({std::string("input open ") + k.name, std::string("open input ") + k.name,
                         [error](Rig& rig) { rig.opens.input_open_error = error; }, all_targets, k.number, k.text,
                         false, 0, false});
        cases.push_back({std::string("output open ") + k.name, std::string("open output ") + k.name,
                         [error](Rig& rig) { rig.opens.output_open_error = error; }, all_targets, k.number, k.text,
                         false, 0, false});
    }
    return cases;
}

std::vector<FaultCase> other_cases() {
    const std::size_t all = input_size;
    return {
        // Partial writes are no failure; the one that then finds no room is.
        {"short writes, then ENOSPC in the middle", "short write then ENOSPC",
         [](Rig& rig) {
             rig.files.write_limit(100);
             rig.files.fail_write_at_or_after(650, ENOSPC);
         },
         all_targets, 61, "Disk full", true, 650, false},
        {"disk with room for 300 bytes",
         "disk budget",
         [](Rig& rig) { rig.files.disk_budget(300); },
         {Target::fresh},
         61,
         "Disk full",
         true,
         300,
         false},
        {"disk with room for 999 bytes",
         "disk budget",
         [](Rig& rig) { rig.files.disk_budget(999); },
         {Target::fresh},
         61,
         "Disk full",
         true,
         999,
         false},
        {"disk with room for 0 bytes",
         "disk budget",
         [](Rig& rig) { rig.files.disk_budget(0); },
         {Target::fresh},
         61,
         "Disk full",
         true,
         0,
         false},
        {"EINTR on every call", "EINTR", [](Rig& rig) { rig.files.eintr_every(1); }, all_targets, 0, "", true, all,
         true},
        {"EINTR on every second call, short reads and writes", "EINTR",
         [](Rig& rig) {
             rig.files.eintr_every(2);
             rig.files.read_limit(64);
             rig.files.write_limit(100);
         },
         all_targets, 0, "", true, all, true},
        {"EINTR on every third call, short writes", "EINTR",
         [](Rig& rig) {
             rig.files.eintr_every(3);
             rig.files.write_limit(77);
         },
         all_targets, 0, "", true, all, true},
        {"EINTR on every seventh call, short reads", "EINTR",
         [](Rig& rig) {
             rig.files.eintr_every(7);
             rig.files.read_limit(50);
         },
         all_targets, 0, "", true, all, true},
        {"EINTR beside ENOSPC in the middle", "EINTR and write ENOSPC",
         [](Rig& rig) {
             rig.files.eintr_every(2);
             rig.files.write_limit(90);
             rig.files.fail_write_at_or_after(600, ENOSPC);
         },
         all_targets, 61, "Disk full", true, 600, false},
        {"EINTR beside a read EIO at the last chunk", "EINTR and read EIO",
         [](Rig& rig) {
             rig.files.eintr_every(2);
             rig.files.read_limit(60);
             rig.files.fail_read_at_or_after(800, EIO);
         },
         all_targets, 57, "Device I/O error", true, 800, false},
        // Everything reached the disk; only the close says it did not.
        {"EIO at close", "close EIO", [](Rig& rig) { rig.files.fail_close(EIO); }, all_targets, 57, "Device I/O error",
         true, all, true},
        {"ENOSPC at close", "close ENOSPC", [](Rig& rig) { rig.files.fail_close(ENOSPC); }, all_targets, 61,
         "Disk full", true, all, true},
        // The close that follows a failure must not add a second report.
        {"ENOSPC in the middle, then EIO at close", "write ENOSPC and close EIO",
         [](Rig& rig) {
             rig.files.fail_write_at_or_after(600, ENOSPC);
             rig.files.fail_close(EIO);
         },
         all_targets, 61, "Disk full", true, 600, false},
        {"read EIO in the middle, then ENOSPC at close", "read EIO and close ENOSPC",
         [](Rig& rig) {
             rig.files.fail_read_at_or_after(600, EIO);
             rig.files.fail_close(ENOSPC);
         },
         all_targets, 57, "Device I/O error", true, 600, false},
        {"EIO when cutting the longer output",
         "truncate EIO",
         [](Rig& rig) { rig.files.truncate_errno(EIO); },
         {Target::over_longer},
         57,
         "Device I/O error",
         true,
         all,
         false},
    };
}

std::vector<FaultCase> fault_cases() {
    std::vector<FaultCase> cases;
    for (auto part : {write_fault_cases(), read_fault_cases(), open_fault_cases(), other_cases()}) {
        cases.insert(cases.end(), part.begin(), part.end());
    }
    return cases;
}

struct PassRun {
    int exit_status = -1;
    std::string report;
};

PassRun run_pass(Rig& rig, const std::string& extension, const BlockPass& pass) {
    test_support::TestConsole test{""};
    threaded::LockedFiles locked{rig.opens};
    room::RoomWatch room{locked};
    const auto ahead = static_cast<std::int64_t>((std::max<std::size_t>(pass.slots, 2) - 1) * pass.block);
    threaded::WriterBehind behind{room, static_cast<std::int64_t>(input_size), ahead};
    const bool hold_writer = pass.writer_behind && extension != "TXT";
    platform::FileSystem& used = hold_writer ? static_cast<platform::FileSystem&>(behind) : room;
    const auto flow = [&](console::Console& console, std::span<std::uint8_t> buffer) {
        // The rows of the dialogue, so that the pass starts below them.
        for (const char* row : {"title", "extension", "key", "***"}) console::write_text_line(console, row);
        const coder::PassSetup setup{used, "data.txt", buffer, pass.block};
        coder::run_file_pass(console, setup, Direction::add, key, extension);
        console::end_run();
    };
    const test_support::RunOutcome outcome = test_support::run_flow(test, flow, "KORVTEST", pass.block * pass.slots);
    EXPECT_EQ(behind.writes_never_behind(), 0) << "the reader never got ahead of a write";
    EXPECT_TRUE(room.left_reserved.empty()) << "closed with room reserved past the end: " << room.left_reserved.front();
    return {outcome.exit_status, outcome.report};
}

int count_of(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

void expect_one_report(const PassRun& run, const FaultCase& c) {
    if (c.number == 0) {
        EXPECT_EQ(run.report, "");
        return;
    }
    EXPECT_EQ(count_of(run.report, " in module "), 1) << run.report;
    const std::regex last_line{"\r\n" + test_support::report_pattern(c.text, "KORVTEST") + "\r\n$"};
    EXPECT_TRUE(std::regex_search(run.report, last_line)) << run.report;
}

// One case with the passes of one thread and one with a reader ahead (to
// a separate output), so that a run under the thread sanitizer can take
// the second alone.
class EveryFault : public testing::TestWithParam<bool> {};

TEST_P(EveryFault, LeavesTheTakenPrefixAndTheFormerBytes) {
    const bool reader_ahead = GetParam();
    const Bytes input = test_support::pattern_bytes(input_size, 1);
    const Bytes former = test_support::pattern_bytes(former_size, 2);
    const Bytes all_transformed = test_support::byte_by_byte(Direction::add, input, key);
    std::map<std::string, int> injected;

    for (const FaultCase& c : fault_cases()) {
        for (const Target target : c.targets) {
            for (const BlockPass& pass : block_passes) {
                if ((pass.slots > 1) != reader_ahead) continue;
                SCOPED_TRACE(testing::Message()
                             << c.name << ", " << target_name(target) << ", blocks of " << pass.block << " in "
                             << pass.slots << (pass.writer_behind ? ", writer behind" : ""));
                Rig rig;
                rig.files.add_file("data.txt", input);
                if (target == Target::over_longer) rig.files.add_file("data.ENC", former);
                c.inject(rig);
                ++injected[c.kind];

                const std::string extension = target == Target::in_place ? "TXT" : "ENC";
                const PassRun run = run_pass(rig, extension, pass);
                EXPECT_EQ(run.exit_status, c.number);
                expect_one_report(run, c);

                const std::string output_name = target == Target::in_place ? "data.txt" : "data.ENC";
                const Bytes before = target == Target::in_place      ? input
                                     : target == Target::over_longer ? former
                                                                     : Bytes{};
                const bool existed = target != Target::fresh;
                Bytes expected = before;
                if (c.output_opened) {
                    expected = joined(first(all_transformed, c.taken), c.cut ? Bytes{} : from(before, c.taken));
                }
                const bool output_exists = existed || c.output_opened;
                ASSERT_EQ(rig.files.has(output_name), output_exists);
                if (output_exists) {
                    EXPECT_EQ(rig.files.bytes_of(output_name), expected);
                }
                if (target != Target::in_place) {
                    EXPECT_EQ(rig.files.bytes_of("data.txt"), input);
                }

                std::vector<std::string> names = rig.files.list_directory(".");
                std::sort(names.begin(), names.end());
                const std::vector<std::string> expected_names = output_exists && target != Target::in_place
                                                                    ? std::vector<std::string>{"data.ENC", "data.txt"}
                                                                    : std::vector<std::string>{"data.txt"};
                EXPECT_EQ(names, expected_names);
                EXPECT_EQ(rig.files.open_descriptors(), 0);
            }
        }
    }

    std::cout << "faults injected by kind:\n";
    for (const auto& [kind, count] : injected) std::cout << "  " << kind << ": " << count << '\n';
}

INSTANTIATE_TEST_SUITE_P(FaultOracle, EveryFault, testing::Bool(), [](const testing::TestParamInfo<bool>& named) {
    return std::string(named.param ? "reader_ahead" : "one_thread");
});

}  // namespace
