// The block pass against the chunk-by-chunk pass: the same files, the same
// faults, and every block size must leave the same exit status, report,
// files and screen as reading and writing 256 bytes at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "coder/file_pass.hpp"
#include "coder/transform.hpp"
#include "console/run_end.hpp"
#include "console/screen.hpp"
#include "reference_pass.hpp"
#include "room_watch.hpp"
#include "support/byte_by_byte.hpp"
#include "support/byte_pattern.hpp"
#include "support/fake_files.hpp"
#include "support/test_console.hpp"
#include "threaded_files.hpp"

namespace {

using coder::Direction;

// How the block pass runs: blocks of `block` bytes in a ring of `slots`
// (to a separate output, two or more put a reader thread ahead of the
// writer), the writer held back until the reader is ahead or not. Block 0
// is the chunk-by-chunk pass.
struct BlockPass {
    std::size_t block = 0;
    std::size_t slots = 1;
    bool writer_behind = false;
};

std::ostream& operator<<(std::ostream& out, const BlockPass& pass) {
    out << "blocks of " << pass.block;
    if (pass.slots > 1) out << ", " << pass.slots << " read ahead";
    if (pass.writer_behind) out << ", writer behind";
    return out;
}

const BlockPass chunk_pass{};
const std::vector<BlockPass> block_passes = {
    {256, 1, false},  {256, 4, true},    {4096, 4, false},   {4096, 4, true},   {65536, 1, false},
    {65536, 2, true}, {65536, 4, false}, {262144, 1, false}, {262144, 4, true},
};

// The block passes with one thread, or with a reader ahead (to a separate
// output): the cases are split by them, so that a run under the thread
// sanitizer can take the second alone.
enum class Threads : std::uint8_t { one, reader_ahead };

void PrintTo(Threads threads, std::ostream* out) {
    *out << (threads == Threads::reader_ahead ? "reader ahead" : "one thread");
}

std::vector<BlockPass> block_passes_with(Threads threads) {
    std::vector<BlockPass> passes;
    for (const BlockPass& pass : block_passes) {
        if ((pass.slots > 1) == (threads == Threads::reader_ahead)) passes.push_back(pass);
    }
    return passes;
}

// A name for a parameterised case: letters, digits and underscores.
std::string case_name(std::string_view text) {
    std::string name;
    for (const char ch : text) {
        const bool kept = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
        if (kept) {
            name += ch;
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name;
}
const std::vector<std::size_t> block_sizes = {256, 4096, 65536, 262144};

// Hands every call on to the fake and, at each write, notes the figure row
// 4 shows then: the figures a pass has drawn so far. Writes are made where
// the screen is drawn, so the notes never race a pass that reads ahead.
class FigureWatch : public fake::ForwardingFiles {
public:
    FigureWatch(platform::FileSystem& inner, const console::Screen& screen) : ForwardingFiles(inner), screen_(screen) {}

    std::vector<std::string> figures;  // in order, repeats dropped

    void note_figure() {
        // Where a figure reaches the bottom of the text area (few rows, or
        // too narrow for " 100%"), figures scroll away from row 4.
        if (screen_.height <= 5 || screen_.width < 5) return;
        const std::string row = console::row_text(screen_, 3);
        const std::size_t percent = row.find('%');
        if (percent == std::string::npos) return;
        const std::string figure = row.substr(0, percent + 1);
        if (figures.empty() || figures.back() != figure) figures.push_back(figure);
    }

    std::int64_t write_at(int fd, const std::uint8_t* data, std::size_t count, std::int64_t offset) override {
        note_figure();
        return ForwardingFiles::write_at(fd, data, count, offset);
    }

private:
    const console::Screen& screen_;
};

// The offset half of the failure address names the line that raised the
// error, and the two passes raise from different lines; the rest of the
// report must match byte for byte.
std::string without_failure_offset(const std::string& report) {
    static const std::regex address{"( at address [0-9A-F]{4}):[0-9A-F]{4}\r\n"};
    return std::regex_replace(report, address, "$1:....\r\n");
}

struct Observed {
    int exit_status = -1;
    std::string report;
    std::map<std::string, std::vector<std::uint8_t>> files;
    int open_descriptors = -1;
    std::vector<std::string> rows;  // every row in full
    int cursor_row = -1;
    int cursor_col = -1;
    bool past_end = false;
    std::vector<std::string> figures;  // drawn during the pass, the final screen's last
    fake::FakeCalls calls;
};

struct PassInput {
    std::vector<std::uint8_t> key;
    Direction direction = Direction::add;
    std::string extension;
};

struct ScreenSize {
    int width = 80;
    int height = 25;
};

constexpr std::string_view command_line = "data.txt";

// `block` 0 runs the chunk-by-chunk pass. The dialogue's rows come first,
// so the pass starts at row 5, column 1, below a key echo longer than any
// figure, as in a real run.
Observed run_one(fake::FakeFiles files, const PassInput& input, const BlockPass& pass, ScreenSize size = {}) {
    test_support::TestConsole test{"", size.width, size.height};
    threaded::LockedFiles locked{files};
    FigureWatch watch{locked, test.console.screen};
    room::RoomWatch room{watch};
    const std::size_t size_of_input = files.bytes_of("data.txt").size();
    // The blocks the pass takes: no more than a percent of the input.
    const std::size_t block =
        pass.block == 0 ? 0 : coder::block_bytes_for(pass.block, std::ssize(files.bytes_of("data.txt")));
    const auto ahead = static_cast<std::int64_t>((std::max<std::size_t>(pass.slots, 2) - 1) * block);
    threaded::WriterBehind behind{room, static_cast<std::int64_t>(size_of_input), ahead};
    // In place a block is read only once the one before was written, and a
    // file of no more than one block as asked is read in turn.
    const bool in_place = input.extension == "TXT";
    const bool reads_ahead = !in_place && pass.slots >= 2 && size_of_input > pass.block;
    platform::FileSystem& used = pass.writer_behind && reads_ahead ? static_cast<platform::FileSystem&>(behind) : room;
    const auto flow = [&](console::Console& console, std::span<std::uint8_t> buffer) {
        console::write_text_line(console, "File Encoder (Hexidecimal Version)");
        console::write_text_line(console, "Output extension: ");
        console::write_text_line(console, "Enter Hexidecimal Keyword: ");
        console::write_text_line(console, "echo of the key: " + std::string(input.key.size(), '#'));
        if (pass.block == 0) {
            reference::run_chunk_pass(console, used, std::string(command_line), input.direction, input.key,
                                      input.extension);
        } else {
            const coder::PassSetup setup{used, std::string(command_line), buffer, pass.block};
            coder::run_file_pass(console, setup, input.direction, input.key, input.extension);
        }
        console::end_run();
    };
    const std::size_t buffer_bytes = pass.block == 0 ? 256 : pass.block * pass.slots;
    const test_support::RunOutcome outcome = test_support::run_flow(test, flow, "KORVTEST", buffer_bytes);
    EXPECT_EQ(behind.writes_never_behind(), 0) << "the reader never got ahead of a write";
    EXPECT_TRUE(room.left_reserved.empty()) << "closed with room reserved past the end: " << room.left_reserved.front();
    const console::Screen& screen = test.console.screen;
    watch.note_figure();

    Observed seen;
    seen.exit_status = outcome.exit_status;
    seen.report = without_failure_offset(outcome.report);
    seen.calls = files.calls;
    for (const std::string& name : files.list_directory("")) seen.files[name] = files.bytes_of(name);
    seen.open_descriptors = files.open_descriptors();
    for (int row = 0; row < screen.height; ++row) seen.rows.push_back(console::row_text(screen, row));
    seen.cursor_row = screen.row;
    seen.cursor_col = screen.col;
    seen.past_end = screen.past_end;
    seen.figures = watch.figures;
    return seen;
}

// Where two byte strings first differ, or nullopt when they are equal.
std::optional<std::size_t> first_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (a[i] != b[i]) return i;
    }
    if (a.size() != b.size()) return common;
    return std::nullopt;
}

bool is_subsequence(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
    std::size_t at = 0;
    for (const std::string& item : whole) {
        if (at < part.size() && part[at] == item) ++at;
    }
    return at == part.size();
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) out += "[" + item + "]";
    return out;
}

// The timing line reads the real clock, and the chunk pass is the slower
// one: where a pass takes seconds (under an emulator, in a loaded
// sanitizer build) the two figures differ, and so do the cells they
// cover. Those first cells of the row are left out; the rest must match.
std::vector<std::string> without_elapsed_figure(std::vector<std::string> rows) {
    static const std::regex timing{"^It took -?[0-9]+ seconds\\."};
    constexpr std::size_t widest = 24;  // "It took", a sign and seven digits, " seconds."
    for (std::string& row : rows) {
        if (std::regex_search(row, timing)) row.replace(0, std::min(widest, row.size()), "It took ... seconds.");
    }
    return rows;
}

void expect_same(const Observed& expected, const Observed& actual) {
    EXPECT_EQ(actual.exit_status, expected.exit_status);
    EXPECT_EQ(actual.report, expected.report);
    EXPECT_EQ(actual.open_descriptors, 0);
    EXPECT_EQ(expected.open_descriptors, 0);

    std::vector<std::string> expected_names;
    std::vector<std::string> actual_names;
    for (const auto& [name, bytes] : expected.files) expected_names.push_back(name);
    for (const auto& [name, bytes] : actual.files) actual_names.push_back(name);
    EXPECT_EQ(actual_names, expected_names);
    for (const auto& [name, bytes] : expected.files) {
        const auto found = actual.files.find(name);
        if (found == actual.files.end()) continue;
        const std::optional<std::size_t> differ = first_difference(bytes, found->second);
        EXPECT_FALSE(differ.has_value()) << name << ": " << bytes.size() << " bytes expected, " << found->second.size()
                                         << " found, first difference at " << differ.value_or(0);
    }

    EXPECT_EQ(without_elapsed_figure(actual.rows), without_elapsed_figure(expected.rows));
    EXPECT_EQ(actual.cursor_row, expected.cursor_row);
    EXPECT_EQ(actual.cursor_col, expected.cursor_col);
    EXPECT_EQ(actual.past_end, expected.past_end);

    // Each block draws the figure of its last chunk, so the block pass shows
    // some of the chunk figures, in the same order, and ends on the same one.
    EXPECT_TRUE(is_subsequence(actual.figures, expected.figures))
        << "block pass " << joined(actual.figures) << ", chunk pass " << joined(expected.figures);
    if (!expected.figures.empty() && !actual.figures.empty()) {
        EXPECT_EQ(actual.figures.back(), expected.figures.back());
    } else {
        EXPECT_EQ(actual.figures.empty(), expected.figures.empty());
    }
}

enum class Output : std::uint8_t { new_file, in_place, shorter_existing, longer_existing };

struct Scenario {
    const char* name;
    std::size_t size;
    std::size_t key_length;
    Direction direction;
    Output output;
};

constexpr std::size_t over_a_block = 262144 + 300;

const std::vector<Scenario> scenarios = {
    {"empty file, new output", 0, 3, Direction::add, Output::new_file},
    {"empty file, empty key, in place", 0, 0, Direction::add, Output::in_place},
    {"empty file, longer output", 0, 1, Direction::subtract, Output::longer_existing},
    {"1 byte, key of 1", 1, 1, Direction::add, Output::new_file},
    {"1 byte, empty key", 1, 0, Direction::add, Output::new_file},
    {"255 bytes, key of 127, in place", 255, 127, Direction::subtract, Output::in_place},
    {"256 bytes, key of 3, longer output", 256, 3, Direction::add, Output::longer_existing},
    {"257 bytes, key of 3", 257, 3, Direction::add, Output::new_file},
    {"257 bytes, key of 127, shorter output", 257, 127, Direction::subtract, Output::shorter_existing},
    {"1000 bytes, key of 1, in place", 1000, 1, Direction::add, Output::in_place},
    {"1000 bytes, empty key, longer output", 1000, 0, Direction::subtract, Output::longer_existing},
    {"25600 bytes, key of 3", 25600, 3, Direction::subtract, Output::new_file},
    {"25600 bytes, key of 127, shorter output", 25600, 127, Direction::add, Output::shorter_existing},
    {"70000 bytes, key of 127", 70000, 127, Direction::add, Output::new_file},
    {"70000 bytes, key of 1, longer output", 70000, 1, Direction::subtract, Output::longer_existing},
    {"a block and 300 bytes, key of 3, in place", over_a_block, 3, Direction::subtract, Output::in_place},
    {"a block and 300 bytes, key of 127", over_a_block, 127, Direction::add, Output::new_file},
    {"a block and 300 bytes, key of 1, shorter output", over_a_block, 1, Direction::add, Output::shorter_existing},
};

struct Fault {
    const char* name;
    std::function<void(fake::FakeFiles&)> apply;
};

// Offsets and budgets chosen to fall inside a chunk, on a chunk boundary
// inside a block, and on the boundaries of the larger blocks.
const std::vector<Fault> faults = {
    {"no fault", [](fake::FakeFiles&) {}},
    {"no room at all", [](fake::FakeFiles& f) { f.disk_budget(0); }},
    {"room for 100 bytes", [](fake::FakeFiles& f) { f.disk_budget(100); }},
    {"room for one chunk", [](fake::FakeFiles& f) { f.disk_budget(256); }},
    {"room for 4173 bytes", [](fake::FakeFiles& f) { f.disk_budget(4096 + 77); }},
    {"room for a 64 KiB block and a chunk", [](fake::FakeFiles& f) { f.disk_budget(65536 + 256); }},
    {"room for 256 KiB and 10 bytes", [](fake::FakeFiles& f) { f.disk_budget(262144 + 10); }},
    {"read fails at 0", [](fake::FakeFiles& f) { f.fail_read_at_or_after(0, EIO); }},
    {"read fails at 300", [](fake::FakeFiles& f) { f.fail_read_at_or_after(300, EIO); }},
    {"read fails at 4096", [](fake::FakeFiles& f) { f.fail_read_at_or_after(4096, EIO); }},
    {"read fails at 66536", [](fake::FakeFiles& f) { f.fail_read_at_or_after(65536 + 1000, EIO); }},
    {"reads end early at 1000", [](fake::FakeFiles& f) { f.fail_read_at_or_after(1000, 0); }},
    {"write fails at 0, EIO", [](fake::FakeFiles& f) { f.fail_write_at_or_after(0, EIO); }},
    {"write fails at 700, EIO", [](fake::FakeFiles& f) { f.fail_write_at_or_after(700, EIO); }},
    {"write fails at 4096, EROFS", [](fake::FakeFiles& f) { f.fail_write_at_or_after(4096, EROFS); }},
    {"write fails at 65836, EROFS", [](fake::FakeFiles& f) { f.fail_write_at_or_after(65536 + 300, EROFS); }},
    {"write fails at 262145, EIO", [](fake::FakeFiles& f) { f.fail_write_at_or_after(262144 + 1, EIO); }},
    {"interrupted every call", [](fake::FakeFiles& f) { f.eintr_every(1); }},
    {"interrupted every 3 calls", [](fake::FakeFiles& f) { f.eintr_every(3); }},
    {"reads of at most 100 bytes", [](fake::FakeFiles& f) { f.read_limit(100); }},
    {"writes of at most 300 bytes", [](fake::FakeFiles& f) { f.write_limit(300); }},
    {"reads of 1000 and writes of 77 bytes",
     [](fake::FakeFiles& f) {
         f.read_limit(1000);
         f.write_limit(77);
     }},
    {"close fails, EIO", [](fake::FakeFiles& f) { f.fail_close(EIO); }},
    {"close fails, ENOSPC", [](fake::FakeFiles& f) { f.fail_close(ENOSPC); }},
    {"short writes, interrupts and room for 5000 bytes",
     [](fake::FakeFiles& f) {
         f.eintr_every(2);
         f.write_limit(77);
         f.disk_budget(5000);
     }},
};

std::vector<std::uint8_t> key_of(std::size_t length) {
    std::vector<std::uint8_t> key(length);
    for (std::size_t i = 0; i < length; ++i) key[i] = static_cast<std::uint8_t>(i * 37 + 0xA5);
    return key;
}

struct Prepared {
    fake::FakeFiles files;
    PassInput input;
};

Prepared prepare(const Scenario& scenario) {
    Prepared prepared;
    prepared.files.add_file("data.txt", test_support::pattern_bytes(scenario.size, 1));
    prepared.input.key = key_of(scenario.key_length);
    prepared.input.direction = scenario.direction;
    prepared.input.extension = scenario.output == Output::in_place ? "TXT" : "ENC";
    if (scenario.output == Output::shorter_existing)
        prepared.files.add_file("data.ENC", test_support::pattern_bytes(scenario.size / 2, 2));
    if (scenario.output == Output::longer_existing)
        prepared.files.add_file("data.ENC", test_support::pattern_bytes(scenario.size + 300, 3));
    return prepared;
}

// One case a scenario and a kind of block pass, so that ctest spreads them.
class EveryBlockSize : public testing::TestWithParam<std::tuple<std::size_t, Threads>> {};

TEST_P(EveryBlockSize, LeavesWhatTheChunkPassLeaves) {
    const auto [index, threads] = GetParam();
    ASSERT_LT(index, scenarios.size());
    const Scenario& scenario = scenarios[index];
    const std::vector<BlockPass> passes = block_passes_with(threads);
    for (const Fault& fault : faults) {
        Prepared prepared = prepare(scenario);
        fault.apply(prepared.files);
        const Observed expected = run_one(prepared.files, prepared.input, chunk_pass);
        for (const BlockPass& pass : passes) {
            SCOPED_TRACE(testing::Message() << scenario.name << "; " << fault.name << "; " << pass);
            expect_same(expected, run_one(prepared.files, prepared.input, pass));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BlockPassEquivalence, EveryBlockSize,
                         testing::Combine(testing::Range<std::size_t>(0, scenarios.size()),
                                          testing::Values(Threads::one, Threads::reader_ahead)),
                         [](const testing::TestParamInfo<std::tuple<std::size_t, Threads>>& named) {
                             const bool ahead = std::get<1>(named.param) == Threads::reader_ahead;
                             return case_name(scenarios[std::get<0>(named.param)].name) +
                                    (ahead ? "_reader_ahead" : "_one_thread");
                         });

// Where row 4 is the bottom row of the text area (5 rows or fewer), or a
// figure runs onto it, every figure scrolls the text area, so the figures
// of the chunks inside a block stay in view. The faults are a few that end
// the pass at a write, at a read and in the middle of a block.
// One case a screen size, so that ctest spreads them.
class SmallScreens : public testing::TestWithParam<ScreenSize> {};

TEST_P(SmallScreens, ShowWhatTheChunkPassShows) {
    const ScreenSize size = GetParam();
    const std::vector<std::string> fault_names = {"no fault", "room for 4173 bytes", "read fails at 300",
                                                  "write fails at 65836, EROFS", "reads end early at 1000"};
    for (const Scenario& scenario : scenarios) {
        for (const std::string& fault_name : fault_names) {
            const auto fault =
                std::find_if(faults.begin(), faults.end(), [&](const Fault& f) { return f.name == fault_name; });
            ASSERT_NE(fault, faults.end()) << fault_name;
            Prepared prepared = prepare(scenario);
            fault->apply(prepared.files);
            const Observed expected = run_one(prepared.files, prepared.input, chunk_pass, size);
            for (const BlockPass& pass : block_passes) {
                SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << "; " << scenario.name << "; "
                                                << fault_name << "; " << pass);
                expect_same(expected, run_one(prepared.files, prepared.input, pass, size));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BlockPassEquivalence, SmallScreens,
                         testing::Values(ScreenSize{80, 5}, ScreenSize{80, 4}, ScreenSize{80, 3}, ScreenSize{80, 2},
                                         ScreenSize{4, 6}, ScreenSize{2, 25}),
                         [](const testing::TestParamInfo<ScreenSize>& named) {
                             return std::to_string(named.param.width) + "x" + std::to_string(named.param.height);
                         });

// Bytes added to the input while its last read runs are taken: the length
// that ends the loop is asked after that read, as at every turn of the
// chunk loop.
class GrowsDuringLastRead : public fake::ForwardingFiles {
public:
    GrowsDuringLastRead(fake::FakeFiles& inner, std::vector<std::uint8_t> added)
        : ForwardingFiles(inner), inner_(inner), added_(std::move(added)) {}

    std::int64_t read_at(int fd, std::uint8_t* data, std::size_t count, std::int64_t offset) override {
        const std::int64_t got = inner_.read_at(fd, data, count, offset);
        std::vector<std::uint8_t> bytes = inner_.bytes_of("data.txt");
        if (!grown_ && got > 0 && offset + got == std::ssize(bytes)) {
            grown_ = true;
            bytes.insert(bytes.end(), added_.begin(), added_.end());
            inner_.add_file("data.txt", bytes);
        }
        return got;
    }

private:
    fake::FakeFiles& inner_;
    std::vector<std::uint8_t> added_;
    bool grown_ = false;
};

TEST(BlockPassEquivalence, BytesAddedDuringTheLastReadAreTaken) {
    struct Case {
        const char* name;
        std::size_t size;
        std::size_t added;
    };
    const std::vector<Case> cases = {
        {"1000 bytes and 500 more", 1000, 500},
        {"one block and 300 more", 4096, 300},
        {"300 bytes and a block more", 300, 4096 + 10},
    };
    const PassInput input{key_of(3), Direction::add, "ENC"};
    for (const Case& c : cases) {
        for (const std::size_t block : {std::size_t{256}, std::size_t{4096}, std::size_t{65536}}) {
            SCOPED_TRACE(testing::Message() << c.name << "; blocks of " << block);
            fake::FakeFiles files;
            files.add_file("data.txt", test_support::pattern_bytes(c.size, 1));
            GrowsDuringLastRead growing{files, test_support::pattern_bytes(c.added, 5)};
            test_support::TestConsole test{""};
            const auto flow = [&](console::Console& console, std::span<std::uint8_t> buffer) {
                if (block == 0) {
                    reference::run_chunk_pass(console, growing, "data.txt", input.direction, input.key, "ENC");
                } else {
                    const coder::PassSetup setup{growing, "data.txt", buffer, buffer.size()};
                    coder::run_file_pass(console, setup, input.direction, input.key, "ENC");
                }
                console::end_run();
            };
            const test_support::RunOutcome outcome = test_support::run_flow(test, flow, "KORVTEST", block);
            EXPECT_EQ(outcome.exit_status, 0) << outcome.report;
            std::vector<std::uint8_t> whole = test_support::pattern_bytes(c.size, 1);
            const std::vector<std::uint8_t> added = test_support::pattern_bytes(c.added, 5);
            whole.insert(whole.end(), added.begin(), added.end());
            EXPECT_EQ(files.bytes_of("data.ENC"), test_support::byte_by_byte(Direction::add, whole, input.key));
            EXPECT_EQ(console::row_text(test.console.screen, 3).substr(0, 5), " 100%");
        }
    }
}

// The comparison above is only as good as the chunk pass; these pin its
// own results where the chunk loop leaves no doubt.
TEST(BlockPassEquivalence, ChunkPassFollowsTheLoop) {
    struct Case {
        const char* name;
        std::size_t size;
        std::vector<std::string> figures;
        int chunks;
    };
    const std::vector<Case> cases = {
        {"1 byte", 1, {" 100%"}, 1},
        {"256 bytes", 256, {" 100%"}, 1},
        {"257 bytes", 257, {" 99%", " 100%"}, 2},
        {"300 bytes", 300, {" 85%", " 100%"}, 2},
        {"1000 bytes", 1000, {" 25%", " 51%", " 76%", " 100%"}, 4},
    };
    const std::vector<std::uint8_t> key = key_of(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::FakeFiles files;
        const std::vector<std::uint8_t> input = test_support::pattern_bytes(c.size, 1);
        files.add_file("data.txt", input);
        const Observed seen = run_one(files, {key, Direction::add, "ENC"}, chunk_pass);
        EXPECT_EQ(seen.exit_status, 0) << seen.report;
        EXPECT_EQ(seen.figures, c.figures);
        EXPECT_EQ(seen.calls.reads, c.chunks);
        EXPECT_EQ(seen.calls.writes, c.chunks);
        // The length three times a chunk, four for a last chunk below 256
        // bytes, and once for the output when the pass ends.
        const int short_last = c.size % 256 != 0 ? 1 : 0;
        EXPECT_EQ(seen.calls.lengths, 3 * c.chunks + short_last + 1);

        const auto output = seen.files.find("data.ENC");
        ASSERT_NE(output, seen.files.end());
        EXPECT_EQ(output->second, test_support::byte_by_byte(Direction::add, input, key));
        ASSERT_GE(seen.rows.size(), 5U);
        // The figure covers the start of the key echo; the rest of the echo stays.
        const std::string echo = "echo of the key: ###";
        EXPECT_EQ(seen.rows[3].substr(0, echo.size()), c.figures.back() + echo.substr(c.figures.back().size()));
        EXPECT_EQ(seen.rows[4].substr(0, 18), "It took 0 seconds.");
    }
}

TEST(BlockPassEquivalence, ChunkPassShowsTheSameFigureTwiceAt52And58) {
    fake::FakeFiles files;
    files.add_file("data.txt", test_support::pattern_bytes(25600, 1));
    const Observed seen = run_one(files, {key_of(1), Direction::add, "ENC"}, chunk_pass);
    ASSERT_EQ(seen.exit_status, 0);
    // Repeats are dropped, so 53 and 59 never appear, and 100 figures shrink to 98.
    EXPECT_EQ(seen.figures.size(), 98U);
    for (const char* missing : {" 53%", " 59%"}) {
        SCOPED_TRACE(missing);
        EXPECT_EQ(std::count(seen.figures.begin(), seen.figures.end(), missing), 0);
    }
}

// Blocks are no longer than one percent of the file, whatever block is
// asked, so the figure drawn after each one passes every whole percent.
TEST(BlockPassEquivalence, EveryWholePercentIsDrawn) {
    std::vector<std::string> every;
    for (int figure = 0; figure <= 100; ++figure) every.push_back(" " + std::to_string(figure) + "%");
    struct Case {
        std::size_t size;
        BlockPass pass;
        const char* extension;
    };
    const std::vector<Case> cases = {
        {3U << 20, {1U << 20, 4, false}, "ENC"},
        {(3U << 20) + 1000, {1U << 20, 4, true}, "ENC"},
        {700000, {65536, 2, false}, "ENC"},
        {3U << 20, {1U << 20, 1, false}, "ENC"},
        {(3U << 20) + 1000, {1U << 20, 4, false}, "TXT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes, " << c.pass << ", extension " << c.extension);
        fake::FakeFiles files;
        files.add_file("data.txt", test_support::pattern_bytes(c.size, 6));
        const Observed seen = run_one(files, {key_of(5), Direction::add, c.extension}, c.pass);
        ASSERT_EQ(seen.exit_status, 0) << seen.report;
        EXPECT_EQ(seen.figures, every) << joined(seen.figures);
    }
}

TEST(BlockPassEquivalence, BlockPassAsksAndMovesOncePerBlock) {
    constexpr std::size_t mebibyte = std::size_t{1} << 20;
    fake::FakeFiles prepared;
    prepared.add_file("data.txt", test_support::pattern_bytes(mebibyte, 4));
    const PassInput input{key_of(127), Direction::add, "TXT"};  // in place: no output length to ask

    const Observed chunked = run_one(prepared, input, chunk_pass);
    ASSERT_EQ(chunked.exit_status, 0) << chunked.report;
    constexpr int chunks = static_cast<int>(mebibyte / 256);
    EXPECT_EQ(chunked.calls.reads, chunks);
    EXPECT_EQ(chunked.calls.writes, chunks);
    EXPECT_EQ(chunked.calls.lengths, 3 * chunks);

    for (const std::size_t block : block_sizes) {
        SCOPED_TRACE(testing::Message() << "blocks of " << block);
        const Observed seen = run_one(prepared, input, {block, 4, false});
        ASSERT_EQ(seen.exit_status, 0) << seen.report;
        const std::size_t taken = coder::block_bytes_for(block, mebibyte);
        const int blocks = static_cast<int>((mebibyte + taken - 1) / taken);
        EXPECT_LE(seen.calls.reads, blocks + 1);
        EXPECT_EQ(seen.calls.writes, blocks);
        // Once before the first read, and once after each.
        EXPECT_EQ(seen.calls.lengths, blocks + 1);
        expect_same(chunked, seen);
    }
}

}  // namespace
