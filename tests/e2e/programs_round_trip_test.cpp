// korvund undoes korvalt and korvalt undoes korvund, byte for byte, over
// files on both sides of the 256-byte chunk and with keys of 1, 3 and 127
// bytes; and each program's own output is the exact transform.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "program_runs.hpp"
#include "support/scratch.hpp"

namespace e2e {
namespace {

// An empty file, the edges of one chunk, a chunk with 44 bytes over (300), three with 232 over
// (1000), and exactly a hundred chunks (25600).
const std::vector<std::size_t> sizes = {0, 1, 255, 256, 257, 300, 1000, 25600};

// Only the first program is named; the test takes the other one for the way back.
struct RoundTripCase {
    std::string name;
    const Program* first;
    std::size_t key_length;
};

// Failure messages name the case instead of dumping its bytes.
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, SecondProgramRestoresTheInput) {
    const RoundTripCase& c = GetParam();
    const Program& first = *c.first;
    const Program& second = other(first);
    const std::string key = sample_key(c.key_length);
    // Starts with the line end that closes the extension, so "ENC" or "OUT" goes directly in
    // front.
    const std::string answers_tail = "\n" + key_code(key) + "\n";
    for (std::size_t size : sizes) {
        SCOPED_TRACE("file of " + std::to_string(size) + " bytes");
        ScratchDir dir;
        // The seed differs from size to size: 256 bytes with a 3-byte key use 259.
        const std::string input = sample_bytes(size, static_cast<std::uint32_t>(size + c.key_length));
        write_file(dir / "data.bin", input);
        // An empty file ends each run with "Overflow" after its output was
        // opened: the output exists and stays empty.
        const ExitStatus expected = size == 0 ? exited_with(6) : exited_with(0);

        const DetachedRun there = run_piped(first, dir.path(), {"data.bin"}, "ENC" + answers_tail);
        ASSERT_TRUE(there.status.has_value());
        ASSERT_EQ(*there.status, expected) << there.out << there.err;
        const auto middle = read_file(dir / "data.ENC");
        ASSERT_TRUE(middle.has_value());
        // The middle file is checked by itself because errors in the two programs could cancel out
        // and still restore the input.
        ASSERT_TRUE(same_bytes(*middle, transformed(input, key, first.adds)));
        // The check above would also pass if the expected transform were the input itself. An
        // empty file always equals its transform, so tiny files are left out.
        if (size >= 16) {
            EXPECT_NE(*middle, input);
        }

        const DetachedRun back = run_piped(second, dir.path(), {"data.ENC"}, "OUT" + answers_tail);
        ASSERT_TRUE(back.status.has_value());
        ASSERT_EQ(*back.status, expected) << back.out << back.err;
        EXPECT_TRUE(file_holds(read_file(dir / "data.OUT"), input));
        // Names compare by byte, which puts capitals before small letters. The exact list rules
        // out leftover files.
        EXPECT_EQ(list_names(dir.path()), (std::vector<std::string>{"data.ENC", "data.OUT", "data.bin"}));
    }
}

// Both orders with each key length. Neither 3 nor 127 divides 256 (85 times 3 leaves 1, twice 127
// leaves 2), so with these keys a chunk ends part way through the key.
INSTANTIATE_TEST_SUITE_P(Keys, RoundTrip,
                         ::testing::Values(RoundTripCase{"KorvaltThenKorvundKey1", &korvalt(), 1},
                                           RoundTripCase{"KorvaltThenKorvundKey3", &korvalt(), 3},
                                           RoundTripCase{"KorvaltThenKorvundKey127", &korvalt(), 127},
                                           RoundTripCase{"KorvundThenKorvaltKey1", &korvund(), 1},
                                           RoundTripCase{"KorvundThenKorvaltKey3", &korvund(), 3},
                                           RoundTripCase{"KorvundThenKorvaltKey127", &korvund(), 127}),
                         [](const auto& param_info) { return param_info.param.name; });

// Each pair is a file size and a key length; in the first, the file is shorter than the key. No
// size is 0, as both runs must end with status 0.
TEST(RoundTripOnTheTerminal, BothProgramsThroughAPty) {
    const std::vector<std::pair<std::size_t, std::size_t>> cases = {{1, 3}, {300, 3}, {25600, 127}, {257, 1}};
    for (const auto& [size, key_length] : cases) {
        SCOPED_TRACE(std::to_string(size) + " bytes, key of " + std::to_string(key_length));
        ScratchDir dir;
        const std::string input = sample_bytes(size, 3);
        const std::string key = sample_key(key_length);
        write_file(dir / "notes.txt", input);
        // The order matters: korvund reads the notes.enc that korvalt has just written in the same
        // directory.
        for (const auto& [program, name, extension] :
             {std::tuple{&korvalt(), "notes.txt", "enc"}, std::tuple{&korvund(), "notes.enc", "dec"}}) {
            PtyTerminal term(program_launch(*program, dir.path(), {name}));
            ASSERT_NO_FATAL_FAILURE(answer_dialogue(term, *program, extension, key_code(key)));
            // A run that does not end in time gives no status, which never equals an exit status,
            // so that fails here too.
            ASSERT_EQ(term.wait_exit(), exited_with(0)) << term.screen_dump();
            EXPECT_EQ(term.attributes(), term.attributes_at_start());
        }
        EXPECT_TRUE(file_holds(read_file(dir / "notes.enc"), transformed(input, key, true)));
        EXPECT_TRUE(file_holds(read_file(dir / "notes.dec"), input));
    }
}

// With no extension given, the output takes the place of the input, so notes.txt has to be checked
// between the runs, before korvund overwrites it.
TEST(RoundTripInPlace, DefaultExtensionBothWays) {
    ScratchDir dir;
    const std::string input = sample_bytes(1000, 5);
    write_file(dir / "notes.txt", input);
    // The leading line end answers the extension prompt with nothing. Both runs use the same
    // answers, and so the same key.
    const std::string answers = "\n" + key_code(sample_key(3)) + "\n";
    const DetachedRun there = run_piped(korvalt(), dir.path(), {"notes.txt"}, answers);
    ASSERT_EQ(there.status, exited_with(0)) << there.out;
    EXPECT_TRUE(file_holds(read_file(dir / "notes.txt"), transformed(input, sample_key(3), true)));
    const DetachedRun back = run_piped(korvund(), dir.path(), {"notes.txt"}, answers);
    ASSERT_EQ(back.status, exited_with(0)) << back.out;
    EXPECT_TRUE(file_holds(read_file(dir / "notes.txt"), input));
    EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{"notes.txt"});
}

// The texts are spelled out here instead of taken from the program's record, so a changed prompt
// shows up. Six digits give six asterisks, and the three of the echo vanish under " 100%".
TEST(PipedRun, FinalRowsOnStandardOutput) {
    ScratchDir dir;
    write_file(dir / "notes.txt", sample_bytes(1000));
    const DetachedRun run = run_piped(korvalt(), dir.path(), {"notes.txt"}, "enc\n0A1B0C\n");
    ASSERT_EQ(run.status, exited_with(0));
    EXPECT_EQ(run.out,
              "File Encoder (Hexidecimal Version)\n"
              "Enter Output File Extension: .enc\n"
              "Enter Hexidecimal Keyword: ******\n"
              " 100%\n" +
                  test_support::expected_timing_line(run.out, run.seconds) + "\n");
}

}  // namespace
}  // namespace e2e
