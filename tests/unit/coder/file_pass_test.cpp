// The file pass over the in-memory file system with the test console:
// the bytes written, the figures on row 4, and the state every failure
// leaves. Each case runs with several block sizes, which must all look
// like reading and writing 256 bytes at a time.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <regex>
#include <span>
#include <string>
#include <vector>

#include "coder/file_pass.hpp"
#include "coder/transform.hpp"
#include "console/run_end.hpp"
#include "console/screen.hpp"
#include "support/byte_by_byte.hpp"
#include "support/byte_pattern.hpp"
#include "support/fake_files.hpp"
#include "support/test_console.hpp"

namespace {

using coder::Direction;

// The 256-byte size takes one chunk per block. 4096 splits the longer inputs, such as 5000 bytes,
// away from the end, and 262144 holds each input used here in a single block.
const std::vector<std::size_t> block_sizes = {256, 4096, 262144};

// Hands every call on to the fake and, each time the pass asks a length,
// notes what row 4 shows: before block n it shows the figure of block n-1.
class WatchedFiles : public fake::ForwardingFiles {
public:
    WatchedFiles(fake::FakeFiles& inner, const console::Screen& screen)
        : ForwardingFiles(inner), inner_(inner), screen_(screen) {}

    // One entry per length call, in call order and whatever the descriptor. Entry 0 is the row as
    // it stood at the first ask, before any figure.
    std::vector<std::string> row_4_at_lengths;
    // Called before each length is asked, with the number of earlier asks.
    std::function<void(std::size_t)> before_length;

    // The hook runs before the fake is asked, so a change it makes to the file already shows in
    // the length returned. Its argument is the vector's size before the push, so 0 means the first
    // ask. Row index 3 is row 4, as rows count from 0 here.
    std::int64_t length(int fd) override {
        if (before_length) before_length(row_4_at_lengths.size());
        row_4_at_lengths.push_back(console::row_text(screen_, 3));
        return inner_.length(fd);
    }

private:
    fake::FakeFiles& inner_;
    const console::Screen& screen_;
};

// Many tests fill this by position, as in {"data.txt", key, "ENC", direction, block}, so the order
// of the fields matters as much as their names. Fields left out keep the defaults, which describe
// a small encoding run from data.txt to data.ENC.
struct PassRequest {
    std::string command_line = "data.txt";
    std::vector<std::uint8_t> key = {0x11, 0x22};
    std::string extension = "ENC";
    Direction direction = Direction::add;
    std::size_t block = 256;
    std::function<void(std::size_t)> before_length = {};
};

// What is left once the run is over. The -1 values stand for "not filled in" and match no exit
// status or cursor position that a test expects.
struct PassOutcome {
    int exit_status = -1;
    std::string report;
    std::vector<std::string> rows;
    std::vector<std::string> row_4_at_lengths;
    int cursor_row = -1;  // 0-based
    int cursor_col = -1;
};

// The dialogue's rows are written first, so that the pass starts at row 5,
// column 1 below the key echo, as in a real run.
PassOutcome run_pass(fake::FakeFiles& files, const PassRequest& request) {
    test_support::TestConsole test{""};
    WatchedFiles watched{files, test.console.screen};
    // The hook has to be in place before the flow starts, because the pass may ask a length at
    // once.
    watched.before_length = request.before_length;
    const auto flow = [&](console::Console& console, std::span<std::uint8_t> buffer) {
        console::write_text_line(console, "title");
        console::write_text_line(console, "extension");
        console::write_text_line(console, "key");
        // One asterisk per key byte lands on row 4, where the figure is later written over it. A
        // key longer than five bytes therefore leaves asterisks behind " 100%", and an empty key
        // leaves the row blank.
        console::write_text_line(console, std::string(request.key.size(), '*'));
        // The whole buffer is passed as one block, so the pass has room for a single block at a
        // time. The last test builds its own setup to give it more room than that.
        const coder::PassSetup setup{watched, request.command_line, buffer, buffer.size()};
        coder::run_file_pass(console, setup, request.direction, request.key, request.extension);
        // Reached only when the pass returns normally, so a failing pass must end the run by
        // itself with its own exit status.
        console::end_run();
    };
    // The buffer handed to the flow is exactly request.block bytes long. KORVTEST is the module
    // name that the failure tests look for in the report.
    const test_support::RunOutcome outcome = test_support::run_flow(test, flow, "KORVTEST", request.block);
    PassOutcome result;
    result.exit_status = outcome.exit_status;
    result.report = outcome.report;
    // The rows are read after the run has ended, so they hold the last figure, which no length
    // call came late enough to see.
    result.rows = test_support::screen_rows(test.console.screen);
    result.row_4_at_lengths = watched.row_4_at_lengths;
    result.cursor_row = test.console.screen.row;
    result.cursor_col = test.console.screen.col;
    return result;
}

// Row 4 up to its percent sign; empty when it holds no figure.
std::string figure_of(const std::string& row) {
    // For " 100%***" the sign is at index 4 and the result is the first five characters, " 100%".
    // The leading blank is kept, so expected figures must have it too. A row of asterisks alone
    // gives an empty string.
    const std::size_t percent = row.find('%');
    return percent == std::string::npos ? std::string{} : row.substr(0, percent + 1);
}

// The figures in the order they appeared (repeats dropped), the last one
// taken from the final screen.
std::vector<std::string> figures_seen(const PassOutcome& outcome) {
    std::vector<std::string> seen;
    std::vector<std::string> rows = outcome.row_4_at_lengths;
    // For 257 bytes in blocks of 256 the asks see no figure, no figure and " 99%". Only this last
    // row adds " 100%".
    if (outcome.rows.size() > 3) rows.push_back(outcome.rows[3]);
    for (const std::string& row : rows) {
        const std::string figure = figure_of(row);
        // Only neighbouring repeats are dropped. A figure that came back after a different one
        // would be listed again, so a figure running backwards would show up in the comparison.
        if (!figure.empty() && (seen.empty() || seen.back() != figure)) seen.push_back(figure);
    }
    return seen;
}

// The seconds depend on the clock, so any number of digits passes. The match covers the whole row,
// so characters left over before or after the sentence make it fail.
bool timing_line(const std::string& row) { return std::regex_match(row, std::regex{"It took \\d+ seconds\\."}); }

// The search resumes one character after each hit, so overlapping hits count: "aa" is found twice
// in "aaa". Tests compare the result with 1 to catch a report that is missing as well as one given
// twice.
int count_of(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The expected bytes come from a separate byte-by-byte transform. With a three-byte key and chunks
// of 256, a chunk does not start on the key's first byte every time, so a key position lost
// between chunks or blocks would change the output.
TEST(FilePass, WritesTheTransformAndShowsEveryChunkFigure) {
    struct Case {
        const char* name;
        std::size_t length;
        std::vector<std::uint8_t> key;
        Direction direction;
        std::vector<std::string> figures;  // with blocks of 256
    };
    // Figures are cut down, not rounded. For 1000 bytes the chunks end at 256, 512, 768 and 1000,
    // which is 25.6, 51.2, 76.8 and 100 percent, shown as 25, 51, 76 and 100. For 257 bytes the
    // first chunk is 99.6 percent and shows as 99.
    const std::vector<Case> cases = {
        {"one byte", 1, {0x05}, Direction::add, {" 100%"}},
        {"255 bytes", 255, {0x05}, Direction::add, {" 100%"}},
        {"256 bytes", 256, {0x05, 0x06}, Direction::add, {" 100%"}},
        {"257 bytes", 257, {0x01, 0x02, 0x03}, Direction::add, {" 99%", " 100%"}},
        {"300 bytes", 300, {0xFF}, Direction::subtract, {" 85%", " 100%"}},
        {"1000 bytes", 1000, {0x10, 0x20, 0x30}, Direction::add, {" 25%", " 51%", " 76%", " 100%"}},
    };
    for (const Case& c : cases) {
        for (const std::size_t block : block_sizes) {
            SCOPED_TRACE(testing::Message() << c.name << ", blocks of " << block);
            fake::FakeFiles files;
            const std::vector<std::uint8_t> input = test_support::pattern_bytes(c.length);
            files.add_file("data.txt", input);
            const PassOutcome outcome = run_pass(files, {"data.txt", c.key, "ENC", c.direction, block});
            EXPECT_EQ(outcome.exit_status, 0);
            EXPECT_EQ(outcome.report, "");
            EXPECT_EQ(files.bytes_of("data.txt"), input);
            ASSERT_TRUE(files.has("data.ENC"));
            EXPECT_EQ(files.bytes_of("data.ENC"), test_support::byte_by_byte(c.direction, input, c.key));
            // The watcher sees row 4 once per block, so the full series can be compared only when
            // a block is one chunk. With larger blocks only the closing figure is checked.
            if (block == 256) {
                EXPECT_EQ(figures_seen(outcome), c.figures);
            } else {
                EXPECT_EQ(figures_seen(outcome).back(), " 100%");
            }
            ASSERT_GE(outcome.rows.size(), 5U);
            EXPECT_EQ(outcome.rows[3], " 100%");
            EXPECT_TRUE(timing_line(outcome.rows[4])) << outcome.rows[4];
            // Counted from 0, this is the start of row 6: the timing line on row 5 ended with a
            // line break.
            EXPECT_EQ(outcome.cursor_row, 5);
            EXPECT_EQ(outcome.cursor_col, 0);
            EXPECT_EQ(files.open_descriptors(), 0);
        }
    }
}

// 25600 bytes are 100 chunks, so chunk n ends at exactly n percent. The pass still shows 52 for
// chunk 53 and 58 for chunk 59. Whole-number arithmetic, 53 * 256 * 100 / 25600, would give 53, so
// replacing the pass's calculation with it breaks this test.
TEST(FilePass, FileOf25600BytesShows52And58Twice) {
    fake::FakeFiles files;
    files.add_file("data.txt", test_support::pattern_bytes(25600));
    const PassOutcome outcome = run_pass(files, {.block = 256});
    ASSERT_EQ(outcome.exit_status, 0);
    // The length is asked once before the first read and once after each;
    // the one asked after the read of chunk n + 1 finds the figure of chunk n.
    ASSERT_GE(outcome.row_4_at_lengths.size(), 101U);
    struct Case {
        const char* name;
        std::size_t chunk;
        std::string figure;
    };
    // The neighbours on both sides are listed too, to show that the figure falls behind by one
    // only at 53 and 59 and is exact again at 54 and 60.
    const std::vector<Case> cases = {
        {"chunk 51", 51, " 51%"}, {"chunk 52", 52, " 52%"}, {"chunk 53", 53, " 52%"}, {"chunk 54", 54, " 54%"},
        {"chunk 58", 58, " 58%"}, {"chunk 59", 59, " 58%"}, {"chunk 60", 60, " 60%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // For chunk 53 this reads entry 54: entry 0 came before the first read, and entry 54 came
        // after the read of chunk 54 but before its own figure was shown.
        EXPECT_EQ(figure_of(outcome.row_4_at_lengths[c.chunk + 1]), c.figure);
    }
}

TEST(FilePass, RestOfTheKeyEchoStaysAfterTheFigure) {
    fake::FakeFiles files;
    files.add_file("data.txt", test_support::pattern_bytes(10));
    // Parentheses make eight bytes of 0x41. Braces would make a key of two bytes, 8 and 0x41, and
    // no asterisks would be left to check.
    const std::vector<std::uint8_t> key(8, 0x41);
    const PassOutcome outcome = run_pass(files, {.key = key});
    ASSERT_EQ(outcome.exit_status, 0);
    ASSERT_GE(outcome.rows.size(), 4U);
    // The figure covers five of the eight asterisks and nothing clears the other three.
    EXPECT_EQ(outcome.rows[3], " 100%***");
}

TEST(FilePass, DecodingTheOutputRestoresTheInput) {
    // The lengths sit on and beside the chunk edges at 256 and 512. 10000 also needs three blocks
    // of 4096, the last one only partly filled.
    for (const std::size_t length : {1U, 255U, 256U, 257U, 512U, 513U, 10000U}) {
        for (const std::size_t block : block_sizes) {
            SCOPED_TRACE(testing::Message() << length << " bytes, blocks of " << block);
            fake::FakeFiles files;
            const std::vector<std::uint8_t> input = test_support::pattern_bytes(length, 3);
            const std::vector<std::uint8_t> key = {0x9A, 0x00, 0xFF, 0x13, 0x77};
            files.add_file("notes.txt", input);
            ASSERT_EQ(run_pass(files, {"notes.txt", key, "ENC", Direction::add, block}).exit_status, 0);
            // The first run wrote notes.ENC and this one asks for notes.enc, so the test also
            // depends on names being found whatever their case. The third extension keeps the
            // original input apart from the decoded copy.
            ASSERT_EQ(run_pass(files, {"notes.enc", key, "OUT", Direction::subtract, block}).exit_status, 0);
            EXPECT_EQ(files.bytes_of("notes.OUT"), input);
        }
    }
}

// The output name data.TXT finds the input itself, so the pass reads and writes one file. Each
// block must be read before it is overwritten, or bytes would be transformed twice.
TEST(FilePass, InPlaceWithTheDefaultExtension) {
    for (const std::size_t block : block_sizes) {
        SCOPED_TRACE(block);
        fake::FakeFiles files;
        const std::vector<std::uint8_t> input = test_support::pattern_bytes(5000);
        const std::vector<std::uint8_t> key = {0x01, 0x02, 0x03};
        files.add_file("data.txt", input);
        const PassOutcome outcome = run_pass(files, {"data.txt", key, "TXT", Direction::add, block});
        EXPECT_EQ(outcome.exit_status, 0);
        EXPECT_EQ(files.bytes_of("data.txt"), test_support::byte_by_byte(Direction::add, input, key));
        // The file keeps the spelling it had, and no second file appears under the other one.
        EXPECT_FALSE(files.has("data.TXT"));
        // Cutting the output at the start would destroy input that is still to be read, so in this
        // case the pass must not truncate at all.
        EXPECT_EQ(files.calls.truncates, 0);
        EXPECT_EQ(files.open_descriptors(), 0);
    }
}

TEST(FilePass, ExistingOutputTakesTheInputsLength) {
    struct Case {
        const char* name;
        std::size_t output_before;
    };
    const std::vector<Case> cases = {
        {"shorter output grows", 100},
        {"longer output is cut", 3000},
        {"same length", 1000},
    };
    for (const Case& c : cases) {
        for (const std::size_t block : block_sizes) {
            SCOPED_TRACE(testing::Message() << c.name << ", blocks of " << block);
            fake::FakeFiles files;
            const std::vector<std::uint8_t> input = test_support::pattern_bytes(1000);
            const std::vector<std::uint8_t> key = {0x42};
            files.add_file("data.txt", input);
            // The old content is made with a different pattern argument than the input, so bytes
            // left from it can be told from the new output. The comparison below covers the length
            // too, which catches a tail left from the 3000-byte file.
            files.add_file("data.ENC", test_support::pattern_bytes(c.output_before, 9));
            const PassOutcome outcome = run_pass(files, {"data.txt", key, "ENC", Direction::add, block});
            EXPECT_EQ(outcome.exit_status, 0);
            EXPECT_EQ(files.bytes_of("data.ENC"), test_support::byte_by_byte(Direction::add, input, key));
        }
    }
}

// The table also fixes the order of the steps. A blank tail fails before anything is opened. Tails
// of one and three characters fail after the input has been created, so the input is opened before
// the output name is settled. An empty input fails only when both files exist.
TEST(FilePass, FailuresBeforeAnyChunk) {
    struct Case {
        const char* name;
        std::string command_line;
        std::vector<std::uint8_t> input;  // put at the input name when not empty
        std::vector<std::uint8_t> key;
        int exit_status;
        std::string text;
        std::vector<std::string> files_after;
        // Set for the cases that get as far as placing the cursor for the figure. Where it is
        // false the cursor is not checked.
        bool cursor_on_row_4;
    };
    const std::vector<Case> cases = {
        {"empty tail", "", {}, {1}, 52, "Bad file name or number", {}, false},
        {"blanks only", "   ", {}, {1}, 52, "Bad file name or number", {}, false},
        {"tail of three creates the input", "abc", {}, {1}, 5, "Illegal function call", {"abc"}, false},
        {"tail of one", "a", {}, {1}, 5, "Illegal function call", {"a"}, false},
        {"tail of four leaves only the dot", "data", {1, 2}, {1}, 64, "Bad file name", {"data"}, false},
        {"missing input is created, then Overflow", "new.txt", {}, {1}, 6, "Overflow", {"new.txt", "new.ENC"}, true},
        {"empty key meets an empty file", "new.txt", {}, {}, 6, "Overflow", {"new.txt", "new.ENC"}, true},
    };
    for (const Case& c : cases) {
        for (const std::size_t block : block_sizes) {
            SCOPED_TRACE(testing::Message() << c.name << ", blocks of " << block);
            fake::FakeFiles files;
            // An empty input here means that the file does not exist beforehand, not that it
            // exists with no bytes.
            if (!c.input.empty()) files.add_file(c.command_line, c.input);
            const PassOutcome outcome = run_pass(files, {c.command_line, c.key, "ENC", Direction::add, block});
            EXPECT_EQ(outcome.exit_status, c.exit_status);
            // The words after the message are part of the search, so "Bad file name" does not also
            // match a report of "Bad file name or number".
            EXPECT_EQ(count_of(outcome.report, c.text + " in module KORVTEST at address "), 1) << outcome.report;
            for (const std::string& name : c.files_after) {
                EXPECT_TRUE(files.has(name)) << name;
            }
            if (c.files_after.empty()) {
                EXPECT_EQ(files.calls.opens, 0);
            }
            // Files may have been created by now, but none of these cases gets as far as writing a
            // byte.
            EXPECT_EQ(files.calls.writes, 0);
            if (c.cursor_on_row_4) {
                EXPECT_EQ(outcome.cursor_row, 3);
                EXPECT_EQ(outcome.cursor_col, 0);
                ASSERT_GE(outcome.rows.size(), 4U);
                EXPECT_EQ(figure_of(outcome.rows[3]), "");
            }
            EXPECT_EQ(files.open_descriptors(), 0);
        }
    }
}

// With bytes to transform, an empty key gives status 5, while the same key on an empty file gives
// 6 in the test above. The length is therefore dealt with before the key is used.
TEST(FilePass, EmptyKeyWithBytesWritesNothing) {
    for (const std::size_t block : block_sizes) {
        SCOPED_TRACE(block);
        fake::FakeFiles files;
        files.add_file("data.txt", test_support::pattern_bytes(700));
        files.add_file("data.enc", "keep me");
        const PassOutcome outcome = run_pass(files, {"data.txt", {}, "ENC", Direction::add, block});
        EXPECT_EQ(outcome.exit_status, 5);
        EXPECT_EQ(count_of(outcome.report, "Illegal function call in module"), 1);
        // The existing output was reached before the failure, so this shows that opening it does
        // not cut it.
        EXPECT_EQ(files.text_of("data.enc"), "keep me");
        EXPECT_EQ(files.calls.writes, 0);
        ASSERT_GE(outcome.rows.size(), 4U);
        EXPECT_EQ(figure_of(outcome.rows[3]), "");
        EXPECT_EQ(files.open_descriptors(), 0);
    }
}

TEST(FilePass, FailuresInsideThePassKeepWhatWasDone) {
    const std::vector<std::uint8_t> key = {0x10, 0x20, 0x30};
    struct Case {
        const char* name;
        std::function<void(fake::FakeFiles&)> fault;
        int exit_status;
        std::size_t bytes_kept;
        std::string figure;  // on row 4 at the end; empty: none yet
    };
    const int read_error = platform::error_value(platform::file_error_number(platform::FileStep::read, EIO));
    const int write_error = platform::error_value(platform::file_error_number(platform::FileStep::write, EIO));
    const std::vector<Case> cases = {
        {"disk full in the third chunk", [](fake::FakeFiles& f) { f.disk_budget(600); }, 61, 600, " 51%"},
        {"disk full in the second chunk", [](fake::FakeFiles& f) { f.disk_budget(300); }, 61, 300, " 25%"},
        {"disk full in the first chunk", [](fake::FakeFiles& f) { f.disk_budget(200); }, 61, 200, ""},
        {"disk full at a chunk boundary", [](fake::FakeFiles& f) { f.disk_budget(512); }, 61, 512, " 51%"},
        {"disk full in the last chunk", [](fake::FakeFiles& f) { f.disk_budget(999); }, 61, 999, " 76%"},
        {"write error mid-file", [](fake::FakeFiles& f) { f.fail_write_at_or_after(700, EIO); }, write_error, 700,
         " 51%"},
        {"read error mid-chunk", [](fake::FakeFiles& f) { f.fail_read_at_or_after(700, EIO); }, read_error, 700,
         " 70%"},
        {"read error at a chunk boundary", [](fake::FakeFiles& f) { f.fail_read_at_or_after(512, EIO); }, read_error,
         512, " 51%"},
        {"read error at the start", [](fake::FakeFiles& f) { f.fail_read_at_or_after(0, EIO); }, read_error, 0, ""},
        {"reads end early for good", [](fake::FakeFiles& f) { f.fail_read_at_or_after(500, 0); }, 57, 500, " 50%"},
        {"length fails", [](fake::FakeFiles& f) { f.length_errno(EIO); },
         platform::error_value(platform::file_error_number(platform::FileStep::length, EIO)), 0, ""},
    };
    for (const Case& c : cases) {
        for (const std::size_t block : block_sizes) {
            SCOPED_TRACE(testing::Message() << c.name << ", blocks of " << block);
            fake::FakeFiles files;
            const std::vector<std::uint8_t> input = test_support::pattern_bytes(1000);
            files.add_file("data.txt", input);
            c.fault(files);
            const PassOutcome outcome = run_pass(files, {"data.txt", key, "ENC", Direction::add, block});
            EXPECT_EQ(outcome.exit_status, c.exit_status);
            EXPECT_EQ(count_of(outcome.report, " in module KORVTEST at address "), 1) << outcome.report;
            const std::vector<std::uint8_t> all = test_support::byte_by_byte(Direction::add, input, key);
            EXPECT_EQ(files.bytes_of("data.ENC"),
                      std::vector<std::uint8_t>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(c.bytes_kept)));
            ASSERT_GE(outcome.rows.size(), 5U);
            EXPECT_EQ(figure_of(outcome.rows[3]), c.figure);
            EXPECT_EQ(outcome.rows[4], "");
            EXPECT_EQ(files.open_descriptors(), 0);
        }
    }
}

TEST(FilePass, InputThatShrinksDuringThePassEndsIt) {
    struct Case {
        const char* name;
        std::size_t shrunk_to;
        std::size_t bytes_written;
        std::string figure;
    };
    // Cut after the first block of 256: the loop ends once the position
    // reaches the length asked last, even when it is past it.
    const std::vector<Case> cases = {
        {"to the middle of the second chunk", 300, 300, " 100%"},
        {"to the position reached", 256, 256, " 100%"},
        {"below the position reached", 100, 256, " 256%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::FakeFiles files;
        const std::vector<std::uint8_t> input = test_support::pattern_bytes(1000);
        files.add_file("data.txt", input);
        PassRequest request;
        request.before_length = [&](std::size_t asked) {
            if (asked == 1) {
                const auto end = input.begin() + static_cast<std::ptrdiff_t>(c.shrunk_to);
                files.add_file("data.txt", std::vector<std::uint8_t>(input.begin(), end));
            }
        };
        const PassOutcome outcome = run_pass(files, request);
        EXPECT_EQ(outcome.exit_status, 0) << outcome.report;
        const std::vector<std::uint8_t> all = test_support::byte_by_byte(Direction::add, input, request.key);
        EXPECT_EQ(files.bytes_of("data.ENC"),
                  std::vector<std::uint8_t>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(c.bytes_written)));
        ASSERT_GE(outcome.rows.size(), 4U);
        EXPECT_EQ(outcome.rows[3], c.figure);
        EXPECT_EQ(files.open_descriptors(), 0);
    }
}

template <typename Bytes>
auto at(Bytes& bytes, std::size_t offset) {
    return bytes.begin() + static_cast<std::ptrdiff_t>(offset);
}

// In place the file keeps its length: one that another program cuts while
// the pass runs ends it with 62 once the whole chunks read that still lie
// in the file are written, and nothing goes past the new end, so the file
// never grows back with a hole.
TEST(FilePass, InPlaceFileCutDuringThePassEndsItWithoutGrowingIt) {
    struct Case {
        const char* name;
        std::size_t cut_before;   // the file is cut before this ask of its length
        std::size_t cut_to;       // its length then
        std::size_t transformed;  // bytes of the file transformed at the end
        std::string figure;       // on row 4 at the end; empty: none yet
    };
    // 1000 bytes in blocks of 256: the length is asked (0) before the first
    // block, then (n) after the n-th block's read.
    const std::vector<Case> cases = {
        {"after the first read, below it", 1, 100, 0, ""},
        {"after the first read, past it", 1, 300, 256, " 85%"},
        {"after the second read, inside it", 2, 400, 256, " 25%"},
        {"after the third read, at its start", 3, 512, 512, " 51%"},
        {"after the last read, inside it", 4, 900, 768, " 76%"},
    };
    const std::vector<std::uint8_t> input = test_support::pattern_bytes(1000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::FakeFiles files;
        files.add_file("data.txt", input);
        PassRequest request;
        request.extension = "TXT";
        request.before_length = [&](std::size_t asked) {
            if (asked != c.cut_before) return;
            std::vector<std::uint8_t> now = files.bytes_of("data.txt");
            now.resize(c.cut_to);
            files.add_file("data.txt", now);
        };
        const PassOutcome outcome = run_pass(files, request);
        EXPECT_EQ(outcome.exit_status, 62);
        EXPECT_EQ(count_of(outcome.report, "Input past end of file in module KORVTEST at address "), 1)
            << outcome.report;
        std::vector<std::uint8_t> expected = test_support::byte_by_byte(Direction::add, input, request.key);
        std::copy(at(input, c.transformed), input.end(), at(expected, c.transformed));
        expected.resize(c.cut_to);
        EXPECT_EQ(files.bytes_of("data.txt"), expected);
        ASSERT_GE(outcome.rows.size(), 4U);
        EXPECT_EQ(figure_of(outcome.rows[3]), c.figure);
        EXPECT_EQ(files.open_descriptors(), 0);
    }
    // A read that ends before the length asked: the file is shorter than
    // its length says, and in place that is the same cut.
    fake::FakeFiles files;
    files.add_file("data.txt", input);
    files.fail_read_at_or_after(700, 0);
    PassRequest request;
    request.extension = "TXT";
    const PassOutcome outcome = run_pass(files, request);
    EXPECT_EQ(outcome.exit_status, 62);
    std::vector<std::uint8_t> expected = test_support::byte_by_byte(Direction::add, input, request.key);
    std::copy(at(input, 512), input.end(), at(expected, 512));
    EXPECT_EQ(files.bytes_of("data.txt"), expected);
}

TEST(FilePass, FailedCloseAtTheEndGivesOneReport) {
    for (const std::size_t block : block_sizes) {
        SCOPED_TRACE(block);
        fake::FakeFiles files;
        files.add_file("data.txt", test_support::pattern_bytes(300));
        files.fail_close(EIO);
        const PassOutcome outcome = run_pass(files, {.block = block});
        EXPECT_EQ(outcome.exit_status,
                  platform::error_value(platform::file_error_number(platform::FileStep::close, EIO)));
        EXPECT_EQ(count_of(outcome.report, " in module KORVTEST at address "), 1) << outcome.report;
        EXPECT_EQ(files.bytes_of("data.ENC").size(), 300U);
        EXPECT_EQ(files.open_descriptors(), 0);
    }
}

TEST(FilePass, OutputThatCannotBeOpenedLeavesTheInputAlone) {
    fake::FakeFiles files;
    files.add_file("data.txt", test_support::pattern_bytes(300));
    // The last argument makes this output refuse to open. The input is open by then, so the
    // descriptor check below shows that it is closed again on this path.
    files.add_file("data.ENC", "old", true);
    const PassOutcome outcome = run_pass(files, {});
    EXPECT_EQ(outcome.exit_status, 75);
    EXPECT_EQ(count_of(outcome.report, "Path/File access error in module"), 1);
    EXPECT_EQ(files.text_of("data.ENC"), "old");
    EXPECT_EQ(files.bytes_of("data.txt"), test_support::pattern_bytes(300));
    EXPECT_EQ(files.open_descriptors(), 0);
}

// Notes each close made after anything of the report was written.
class ClosesAndReport : public fake::ForwardingFiles {
public:
    ClosesAndReport(fake::FakeFiles& inner, const test_support::TestConsole& test)
        : ForwardingFiles(inner), test_(test) {}

    int closes = 0;
    int closes_after_report = 0;

    int close(int fd) override {
        ++closes;
        // The report is looked at before the call is passed on, so a close counts as late if even
        // part of the report is already out.
        if (!test_support::report_of(test_).empty()) ++closes_after_report;
        return ForwardingFiles::close(fd);
    }

private:
    const test_support::TestConsole& test_;
};

// When the report is on the screen the run has let go of its files: both
// are closed (and the room reserved past the output's end given back).
TEST(FilePass, AFailureIsReportedOnceBothFilesAreClosed) {
    struct Case {
        const char* name;
        std::size_t size;
        std::function<void(fake::FakeFiles&)> fault;
        int exit_status;
    };
    const std::vector<Case> cases = {
        {"a read that fails", 1000, [](fake::FakeFiles& files) { files.fail_read_at_or_after(600, EIO); }, 57},
        {"a write that fails", 1000, [](fake::FakeFiles& files) { files.fail_write_at_or_after(600, ENOSPC); }, 61},
        {"an empty input", 0, [](fake::FakeFiles&) {}, 6},
    };
    const std::vector<std::uint8_t> key = {0x11};
    // One block at a time, and a reader thread ahead of the writer.
    for (const std::size_t buffer_bytes : {256U, 1024U}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", buffer of " + std::to_string(buffer_bytes));
            fake::FakeFiles files;
            files.add_file("data.txt", test_support::pattern_bytes(c.size));
            c.fault(files);
            test_support::TestConsole test{""};
            ClosesAndReport watched{files, test};
            const auto flow = [&](console::Console& console, std::span<std::uint8_t> buffer) {
                coder::run_file_pass(console, coder::PassSetup{watched, "data.txt", buffer, 256}, Direction::add, key,
                                     "ENC");
            };
            const test_support::RunOutcome outcome = test_support::run_flow(test, flow, "KORVTEST", buffer_bytes);
            EXPECT_EQ(outcome.exit_status, c.exit_status) << outcome.report;
            EXPECT_EQ(watched.closes, 2);
            EXPECT_EQ(watched.closes_after_report, 0);
            EXPECT_EQ(files.open_descriptors(), 0);
        }
    }
}

}  // namespace
