// The whole dialogue of both programs on the test console, over the
// in-memory file system: the rows it leaves, the extension default, the
// key loop with its rejections, the masked key, and the files it writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <span>
#include <string>
#include <vector>

#include "coder/file_pass.hpp"
#include "coder/program.hpp"
#include "coder/program_flow.hpp"
#include "console/run_end.hpp"
#include "support/byte_by_byte.hpp"
#include "support/fake_files.hpp"
#include "support/report_pattern.hpp"
#include "support/test_console.hpp"

namespace {

// What is left once the dialogue has ended: the exit status, the error report, which is empty
// after a normal end, and the text of the screen rows.
struct FlowOutcome {
    int exit_status = -1;
    std::string report;
    std::vector<std::string> rows;
};

FlowOutcome run_dialogue(fake::FakeFiles& files, const coder::ProgramTexts& texts, const std::string& command_line,
                         const std::string& keys) {
    test_support::TestConsole test{keys};
    const auto flow = [&](console::Console& console, std::span<std::uint8_t> buffer) {
        const coder::PassSetup setup{files, command_line, buffer, buffer.size()};
        coder::main_flow(console, texts, setup);
    };
    const test_support::RunOutcome outcome = test_support::run_flow(test, flow, texts.module_field, 4096);
    return {outcome.exit_status, outcome.report, test_support::screen_rows(test.console.screen)};
}

// The rows from the top down to the last one that is not empty.
std::vector<std::string> used_rows(std::vector<std::string> rows) {
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    // Empty rows between filled ones stay, which the comma test needs for the blank row above its
    // message.
    return rows;
}

// The timing line's figure depends on the clock; it is checked by shape.
std::vector<std::string> with_timing_masked(std::vector<std::string> rows, std::size_t timing_row) {
    // A row that does not begin as the timing line is left as it is, so a missing or misplaced
    // line still shows up in the comparison.
    if (rows.size() > timing_row && rows[timing_row].rfind("It took ", 0) == 0) {
        // Keeps the text after the figure, because the timing line can be written over an older,
        // longer row: "It took 0 seconds.Code: **" becomes "It took N seconds.Code: **". The 9 is
        // the length of " seconds.".
        rows[timing_row] = "It took N seconds." + rows[timing_row].substr(rows[timing_row].find(" seconds.") + 9);
    }
    return rows;
}

TEST(ProgramFlow, RowsOfARunWithoutMistakes) {
    struct Case {
        const char* name;
        const coder::ProgramTexts* texts;
        std::string keys;
        std::vector<std::string> rows;
        std::string output;
        std::vector<std::uint8_t> key;
    };
    const std::vector<Case> cases = {
        {"encoder",
         &coder::encoder,
         "ENC\r0A1B\r",
         {"File Encoder (Hexidecimal Version)", "Enter Output File Extension: .ENC", "Enter Hexidecimal Keyword: ****",
          " 100%", "It took N seconds."},
         "data.ENC",
         {0x0A, 0x1B}},
        {"decoder",
         &coder::decoder,
         "out\r0A1B\r",
         {"File Decoder (Hexidecimal Version)", "Enter Output File Extension: .out", "Enter Hexidecimal Code: ****",
          " 100%", "It took N seconds."},
         "data.out",
         {0x0A, 0x1B}},
        {"blanks around the extension",
         &coder::encoder,
         "  txt  \rFF\r",
         {"File Encoder (Hexidecimal Version)", "Enter Output File Extension: .  txt", "Enter Hexidecimal Keyword: **",
          " 100%", "It took N seconds."},
         "data.txt",
         {0xFF}},
        {"key code between double quotes",
         &coder::encoder,
         "ENC\r\"A0\"\r",
         {"File Encoder (Hexidecimal Version)", "Enter Output File Extension: .ENC", "Enter Hexidecimal Keyword: ****",
          " 100%", "It took N seconds."},
         "data.ENC",
         {0xA0}},
        {"long key echo stays after the figure",
         &coder::encoder,
         "ENC\r0102030405060708\r",
         {"File Encoder (Hexidecimal Version)", "Enter Output File Extension: .ENC",
          "Enter Hexidecimal Keyword: ****************", " 100%***", "It took N seconds."},
         "data.ENC",
         {1, 2, 3, 4, 5, 6, 7, 8}},
        {"control bytes in the key do not act",
         &coder::encoder,
         "ENC\r070C0D\r",
         {"File Encoder (Hexidecimal Version)", "Enter Output File Extension: .ENC",
          "Enter Hexidecimal Keyword: ******", " 100%", "It took N seconds."},
         "data.ENC",
         {7, 12, 13}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::FakeFiles files;
        const std::vector<std::uint8_t> input(700, 0x33);
        files.add_file("data.txt", input);
        const FlowOutcome outcome = run_dialogue(files, *c.texts, "data.txt", c.keys);
        EXPECT_EQ(outcome.exit_status, 0);
        EXPECT_EQ(outcome.report, "");
        EXPECT_EQ(with_timing_masked(used_rows(outcome.rows), 4), c.rows);
        ASSERT_TRUE(files.has(c.output));
        EXPECT_EQ(files.bytes_of(c.output), test_support::byte_by_byte(c.texts->direction, input, c.key));
    }
}

TEST(ProgramFlow, EmptyExtensionTakesTheTailsLastThree) {
    struct Case {
        const char* name;
        std::string command_line;
        int exit_status;
        std::string written;  // the file that holds the encoded bytes afterwards
    };
    // The default is the last three characters of the tail in upper case, and it replaces the last
    // four characters of the name after a point. For "readme" that is "re" plus ".DME"; for
    // "data.txt" it leads back to the input file despite the difference in case.
    const std::vector<Case> cases = {
        {"default extension rewrites in place", "data.txt", 0, "data.txt"},
        {"the extension comes from the upper-case tail", "readme", 0, "re.DME"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::FakeFiles files;
        const std::vector<std::uint8_t> input(300, 0x40);
        files.add_file(c.command_line, input);
        // The first return leaves the extension empty; 01 is the key, which turns each 0x40 into
        // 0x41.
        const FlowOutcome outcome = run_dialogue(files, coder::encoder, c.command_line, "\r01\r");
        EXPECT_EQ(outcome.exit_status, c.exit_status);
        ASSERT_TRUE(files.has(c.written));
        EXPECT_EQ(files.bytes_of(c.written), std::vector<std::uint8_t>(300, 0x41));
        ASSERT_GE(outcome.rows.size(), 2U);
        // The default is not echoed: the prompt row ends at its point.
        EXPECT_EQ(outcome.rows[1], "Enter Output File Extension: .");
    }
}

TEST(ProgramFlow, RejectedKeyCodesAskAgain) {
    fake::FakeFiles files;
    files.add_file("data.txt", std::vector<std::uint8_t>(10, 0));
    // ABC has an odd number of digits, ab is in lower case and AB  CD holds blanks, so three codes
    // are refused before 0A is taken.
    const FlowOutcome outcome = run_dialogue(files, coder::decoder, "data.txt", "ENC\rABC\rab\rAB  CD\r0A\r");
    EXPECT_EQ(outcome.exit_status, 0);
    // Progress and timing go to fixed rows, the fourth and fifth, however far the dialogue has
    // moved down. There they cover only the start of older text: " 100%" replaces "Inval" of the
    // first rejection, and the 18 columns of the timing line replace "Enter Hexidecimal " of the
    // second prompt. The last row is the one asterisk for the single key byte.
    const std::vector<std::string> rows = {
        "File Decoder (Hexidecimal Version)", "Enter Output File Extension: .ENC",
        "Enter Hexidecimal Code: ***",        " 100%id Hex Code!",
        "It took N seconds.Code: **",         "Invalid Hex Code!",
        "Enter Hexidecimal Code: ******",     "Invalid Hex Code!",
        "Enter Hexidecimal Code: **",         "*",
    };
    EXPECT_EQ(with_timing_masked(used_rows(outcome.rows), 4), rows);
    // The decoder subtracts modulo 256: 0 - 0x0A is 0xF6.
    EXPECT_EQ(files.bytes_of("data.ENC"), std::vector<std::uint8_t>(10, 0xF6));
}

TEST(ProgramFlow, CommaInTheKeyCodeIsRedoFromStart) {
    // Two rejections first, so that the progress and timing rows do not
    // cover the rows under test.
    fake::FakeFiles files;
    files.add_file("data.txt", std::vector<std::uint8_t>(10, 0));
    // A and B are refused as single digits and use up the rows that progress and timing will
    // cover. The comma answer then gets its own message instead of "Invalid Hex Code!", and the
    // key prompt is asked again.
    const FlowOutcome outcome = run_dialogue(files, coder::encoder, "data.txt", "ENC\rA\rB\r0A,0B\r0A\r");
    EXPECT_EQ(outcome.exit_status, 0);
    const std::vector<std::string> rows = {
        "File Encoder (Hexidecimal Version)",
        "Enter Output File Extension: .ENC",
        "Enter Hexidecimal Keyword: *",
        " 100%id Hex Code!",
        "It took N seconds.Keyword: *",
        "Invalid Hex Code!",
        "Enter Hexidecimal Keyword: *****",
        "",
        "Redo from start",
        "Enter Hexidecimal Keyword: **",
        "*",
    };
    EXPECT_EQ(with_timing_masked(used_rows(outcome.rows), 4), rows);
    // The encoder adds, so zero bytes turn into the key byte; neither part of the comma answer
    // before it went into the key.
    EXPECT_EQ(files.bytes_of("data.ENC"), std::vector<std::uint8_t>(10, 0x0A));
}

TEST(ProgramFlow, EndsWithoutAFile) {
    struct Case {
        const char* name;
        std::string command_line;
        std::string keys;
        int exit_status;
        std::string output;  // must not exist afterwards
    };
    // The three cases cut short at a prompt share one exit status, whether a break code arrives or
    // the keys run out. Even with the extension already entered, no output may exist before the
    // key is complete. The empty tail is different: both prompts are answered first, and then the
    // run ends with status 52.
    const std::vector<Case> cases = {
        {"break at the key prompt", "data.txt", "ENC\r0A\x03", console::break_exit_status, "data.ENC"},
        {"break at the extension prompt", "data.txt", "EN\x03", console::break_exit_status, "data.EN"},
        {"input ends before the key", "data.txt", "ENC\r", console::break_exit_status, "data.ENC"},
        {"empty tail", "", "ENC\r0A\r", 52, ".ENC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::FakeFiles files;
        // An empty tail names no file, so that case starts with an empty file system.
        if (!c.command_line.empty()) files.add_file(c.command_line, std::vector<std::uint8_t>(10, 0));
        const FlowOutcome outcome = run_dialogue(files, coder::encoder, c.command_line, c.keys);
        EXPECT_EQ(outcome.exit_status, c.exit_status);
        EXPECT_FALSE(files.has(c.output));
        EXPECT_EQ(files.open_descriptors(), 0);
    }
}

TEST(ProgramFlow, ShortTailWithEmptyExtension) {
    // The default extension is the whole two-character tail; the name
    // cannot be formed, after the input was created.
    fake::FakeFiles files;
    const FlowOutcome outcome = run_dialogue(files, coder::encoder, "ab", "\r0A\r");
    EXPECT_EQ(outcome.exit_status, 5);
    EXPECT_TRUE(std::regex_search(outcome.report,
                                  std::regex(test_support::report_pattern("Illegal function call", "KORVALT "))))
        << outcome.report;
    EXPECT_TRUE(files.has("ab"));
}

}  // namespace
