// The dialogue of korvalt and korvund on a terminal: the rows of a run,
// rejected key codes, "Redo from start", quoted answers, the default
// extension, and how names and existing outputs are treated.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "program_runs.hpp"
#include "support/scratch.hpp"

namespace e2e {
namespace {

// Runs korvalt and korvund in a fresh scratch directory per case, answers their questions and
// compares what is left: screen rows, exit status, and files against the transform of the same
// input and key. Most tests let answer_dialogue type both answers, then wait for the exit before
// reading the final rows, because the progress and timing lines are written over rows 4 and 5.
// Tests of Redo or of typing ahead drive the terminal themselves where the dialogue leaves its
// usual rows. The option test answers no questions, and the name test feeds the answers through a
// pipe and looks mainly at files.
struct RunCase {
    std::string name;
    const Program* program;
    // Must hold each prompt with its answer, since the checks give every line one row. At 40
    // columns a three-letter extension takes 30 + 3 cells, and the key code of a three-byte key
    // takes 24 + 6 in korvund.
    int width;
    int height;
    std::size_t file_size;
    std::string extension;  // typed; empty takes the default
    std::string key;        // the key string; typed as its key code
};

// The key lengths lie on both sides of the five characters of " 100%". Two stars vanish under the
// figure, while eight leave three in sight, as " 100%***". A new case also needs an extension that
// differs from "txt", because the test expects notes.txt to keep its bytes.
std::vector<RunCase> run_cases() {
    return {
        {"korvalt two-byte key", &korvalt(), 80, 25, 1000, "enc", "\x0a\x1b"},
        {"korvund two-byte key", &korvund(), 80, 25, 1000, "out", "\x0a\x1b"},
        {"korvalt echo longer than the figure", &korvalt(), 80, 25, 300, "enc", sample_key(8)},
        {"korvund echo longer than the figure", &korvund(), 80, 25, 25600, "dec", sample_key(12)},
        {"korvalt one byte", &korvalt(), 80, 25, 1, "x", "\xff"},
        {"korvalt on 100x30", &korvalt(), 100, 30, 257, "enc", sample_key(3)},
        {"korvund on 40x12", &korvund(), 40, 12, 256, "enc", sample_key(3)},
    };
}

// Follows one clean run per case and then checks rows 1 to 6 from top to bottom. The rows are read
// after the exit, when nothing can overwrite them any more.
TEST(ProgramRun, RowsOfARunWithoutMistakes) {
    for (const auto& c : run_cases()) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string input = sample_bytes(c.file_size);
        write_file(dir / "notes.txt", input);
        Launch launch = program_launch(*c.program, dir.path(), {"notes.txt"});
        // The size goes into the launch before the terminal is made from it.
        launch.width = c.width;
        launch.height = c.height;
        PtyTerminal term(launch);
        const std::string code = key_code(c.key);
        // A failed ASSERT inside answer_dialogue only returns from that helper. The macro carries
        // the failure up and ends this test, which would otherwise go on to wait for a run that
        // was never fully answered.
        ASSERT_NO_FATAL_FAILURE(answer_dialogue(term, *c.program, c.extension, code));
        const auto status = term.wait_exit();
        ASSERT_TRUE(status.has_value()) << term.screen_dump();
        EXPECT_EQ(*status, exited_with(0)) << term.screen_dump();

        EXPECT_EQ(term.row(1), c.program->title);
        EXPECT_EQ(term.row(2), extension_prompt + c.extension);
        EXPECT_EQ(term.row(3), c.program->key_prompt + stars(code.size()));
        // Row 4 first takes one star per key byte, not per typed digit, and then the figure from
        // column 1. A one-byte key gives "*", which overlay pads to five cells before it writes "
        // 100%".
        EXPECT_EQ(term.row(4), overlay(stars(c.key.size()), " 100%"));
        EXPECT_EQ(term.row(5), expected_timing_line(term));
        EXPECT_EQ(term.row(6), "");
        EXPECT_EQ(term.cursor(), (Cursor{6, 1})) << term.screen_dump();
        EXPECT_EQ(term.attributes(), term.attributes_at_start());

        EXPECT_TRUE(file_holds(read_file(dir / "notes.txt"), input)) << "the input is left alone";
        EXPECT_TRUE(file_holds(read_file(dir / ("notes." + c.extension)), transformed(input, c.key, c.program->adds)));
    }
}

TEST(ProgramRun, DefaultExtensionTransformsInPlace) {
    for (const Program* program : both_programs()) {
        SCOPED_TRACE(program->name);
        ScratchDir dir;
        const std::string input = sample_bytes(1000);
        write_file(dir / "notes.txt", input);
        PtyTerminal term(program_launch(*program, dir.path(), {"notes.txt"}));
        ASSERT_NO_FATAL_FAILURE(answer_dialogue(term, *program, "", "0A1B"));
        // The status is optional, and an empty one equals no value, so this line also fails when
        // the run does not end.
        ASSERT_EQ(term.wait_exit(), exited_with(0)) << term.screen_dump();
        EXPECT_EQ(term.row(2), extension_prompt);
        EXPECT_EQ(term.row(4), " 100%");
        EXPECT_EQ(term.row(5), expected_timing_line(term));
        EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{"notes.txt"});
        EXPECT_TRUE(file_holds(read_file(dir / "notes.txt"), transformed(input, "\x0a\x1b", program->adds)));
    }
}

TEST(ProgramRun, AnswersTypedAheadAreKept) {
    // Both answers arrive in one burst once the program reads keys; none
    // of it may be lost between the two questions.
    ScratchDir dir;
    const std::string input = sample_bytes(1000);
    write_file(dir / "notes.txt", input);
    PtyTerminal term(program_launch(korvund(), dir.path(), {"notes.txt"}));
    ASSERT_TRUE(term.wait_for_row(2, extension_prompt)) << term.screen_dump();
    // answer_dialogue would not do here: it waits for the key prompt before it types the code, so
    // the second answer would never come early.
    term.type("enc\r0A1B\r");
    ASSERT_EQ(term.wait_exit(), exited_with(0)) << term.screen_dump();
    EXPECT_EQ(term.row(2), extension_prompt + "enc");
    EXPECT_EQ(term.row(3), korvund().key_prompt + stars(4));
    EXPECT_EQ(term.row(5), expected_timing_line(term));
    EXPECT_TRUE(file_holds(read_file(dir / "notes.enc"), transformed(input, "\x0a\x1b", false)));
}

struct RejectCase {
    std::string name;
    const Program* program;
    // Needs at least one entry, because the first is typed through answer_dialogue. An entry with
    // a comma would bring "Redo from start" instead of the rejection expected here.
    std::vector<std::string> rejected;  // key codes typed before the valid one
};

// Builds the expected screen in `rows` while the dialogue goes on, so the row of the next prompt
// follows from what was pushed before. Every code but the first is typed inside the loop, and the
// valid one comes after the last rejection.
TEST(ProgramRun, RejectedKeyCodesAskAgain) {
    const std::vector<RejectCase> cases = {
        {"odd length", &korvalt(), {"0A1"}},          {"lower-case letters", &korvalt(), {"0a1b"}},
        {"a pair of blanks", &korvund(), {"0A  1B"}}, {"one blank between pairs is odd", &korvund(), {"0A 1B"}},
        {"a letter past F", &korvalt(), {"0G"}},      {"255 characters", &korvalt(), {std::string(255, 'A')}},
        {"two in a row", &korvund(), {"ABC", "ab"}},
    };
    const std::string key = "\x0a\x1b";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string input = sample_bytes(500);
        write_file(dir / "notes.txt", input);
        PtyTerminal term(program_launch(*c.program, dir.path(), {"notes.txt"}));
        ASSERT_NO_FATAL_FAILURE(answer_dialogue(term, *c.program, "enc", c.rejected.front()));

        // Each rejection: the message on its own row, then the prompt again.
        const auto& prompt = c.program->key_prompt;
        const int width = term.width();
        std::vector<std::string> rows{c.program->title, extension_prompt + "enc"};
        for (std::size_t i = 0; i < c.rejected.size(); ++i) {
            const std::string typed_row = prompt + stars(c.rejected[i].size());
            // A long answer wraps, so it is cut at the width. In korvalt at 80 columns, 27 cells
            // of prompt and 255 stars make 282 cells: rows of 80, 80, 80 and 42. The message then
            // stands on row 7 and the new prompt on row 8.
            for (std::size_t at = 0; at < typed_row.size(); at += static_cast<std::size_t>(width)) {
                rows.push_back(typed_row.substr(at, static_cast<std::size_t>(width)));
            }
            rows.push_back("Invalid Hex Code!");
            const int again = static_cast<int>(rows.size()) + 1;
            // The prompt is compared without its last blank, as rows come without trailing blanks.
            // It is written after the message, so once it shows, the row above can be checked
            // without waiting.
            ASSERT_TRUE(term.wait_for_row(again, prompt.substr(0, prompt.size() - 1))) << term.screen_dump();
            ASSERT_EQ(term.row(again - 1), "Invalid Hex Code!") << term.screen_dump();
            ASSERT_EQ(term.cursor(), (Cursor{again, static_cast<int>(prompt.size()) + 1})) << term.screen_dump();
            // Answers the prompt just seen: with the next bad code while one is left, otherwise
            // with the valid one.
            term.type((i + 1 < c.rejected.size() ? c.rejected[i + 1] : key_code(key)) + "\r");
        }
        rows.push_back(prompt + stars(4));
        rows.push_back(stars(key.size()));
        ASSERT_EQ(term.wait_exit(), exited_with(0)) << term.screen_dump();
        // The progress figure stays on row 4 and the timing line follows it on row 5.
        rows[3] = overlay(rows[3], " 100%");
        // Only the front of a row is replaced, and the old text shows behind it. After a single
        // short rejection, row 4 turns from "Invalid Hex Code!" into " 100%id Hex Code!", and the
        // timing line falls on the row of the accepted code.
        rows[4] = overlay(rows[4], expected_timing_line(term));
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(term.row(static_cast<int>(i) + 1), rows[i]) << "row " << i + 1 << "\n" << term.screen_dump();
        }
        EXPECT_TRUE(file_holds(read_file(dir / "notes.enc"), transformed(input, key, c.program->adds)));
    }
}

// A comma in the extension brings Redo, which moves the dialogue down: row 3 stays blank, row 4
// has the message, row 5 takes the new answer and row 6 the key prompt. answer_dialogue expects
// that prompt on row 3, so the steps are typed out here.
TEST(ProgramRun, RedoFromStartOnTheExtension) {
    for (const Program* program : both_programs()) {
        SCOPED_TRACE(program->name);
        ScratchDir dir;
        const std::string input = sample_bytes(300);
        write_file(dir / "notes.txt", input);
        PtyTerminal term(program_launch(*program, dir.path(), {"notes.txt"}));
        ASSERT_TRUE(term.wait_for_row(2, extension_prompt)) << term.screen_dump();
        term.type("a,b\r");
        ASSERT_TRUE(term.wait_for_row(4, "Redo from start")) << term.screen_dump();
        EXPECT_EQ(term.row(2), extension_prompt + "a,b");
        EXPECT_EQ(term.row(3), "");
        // No prompt text: the extension is typed in column 1.
        ASSERT_TRUE(term.wait_for_cursor({5, 1})) << term.screen_dump();
        EXPECT_EQ(term.row(5), "");
        term.type("enc\r");
        ASSERT_TRUE(term.wait_for_row(6, program->key_prompt.substr(0, program->key_prompt.size() - 1)))
            << term.screen_dump();
        term.type("0A1B\r");
        ASSERT_EQ(term.wait_exit(), exited_with(0)) << term.screen_dump();
        // The figure covers the five characters "Redo " and leaves the rest of the message.
        EXPECT_EQ(term.row(4), " 100%from start");
        EXPECT_EQ(term.row(5), expected_timing_line(term));
        EXPECT_EQ(term.row(6), program->key_prompt + stars(4));
        EXPECT_EQ(term.row(7), stars(2));
        EXPECT_TRUE(file_holds(read_file(dir / "notes.enc"), transformed(input, "\x0a\x1b", program->adds)));
    }
}

// Unlike the extension, the key question repeats its prompt after Redo. The blank at its end
// cannot be seen in the row, so the cursor column is what proves it was written: column 25 in
// korvund.
TEST(ProgramRun, CommaInTheKeyCodeIsRedoNotARejection) {
    ScratchDir dir;
    const std::string input = sample_bytes(300);
    write_file(dir / "notes.txt", input);
    const Program& program = korvund();
    PtyTerminal term(program_launch(program, dir.path(), {"notes.txt"}));
    ASSERT_NO_FATAL_FAILURE(answer_dialogue(term, program, "enc", "0A,1B"));
    ASSERT_TRUE(term.wait_for_row(5, "Redo from start")) << term.screen_dump();
    EXPECT_EQ(term.row(4), "");
    // The prompt text is written again.
    ASSERT_TRUE(term.wait_for_cursor({6, static_cast<int>(program.key_prompt.size()) + 1})) << term.screen_dump();
    EXPECT_EQ(term.row(6), program.key_prompt.substr(0, program.key_prompt.size() - 1));
    term.type("0A1B\r");
    ASSERT_EQ(term.wait_exit(), exited_with(0)) << term.screen_dump();
    EXPECT_EQ(term.screen_dump().find("Invalid Hex Code!"), std::string::npos);
    EXPECT_TRUE(file_holds(read_file(dir / "notes.enc"), transformed(input, "\x0a\x1b", false)));
}

TEST(ProgramRun, QuotedKeyCodeLosesItsQuotes) {
    struct Case {
        std::string name;
        std::string typed;
        std::string key;
    };
    const std::vector<Case> cases = {
        {"quoted", "\"0A1B\"", "\x0a\x1b"},
        {"quoted with blanks outside", "  \"FF00\"  ", std::string("\xff\x00", 2)},
        {"unclosed quote", "\"A0", "\xa0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string input = sample_bytes(300);
        write_file(dir / "notes.txt", input);
        PtyTerminal term(program_launch(korvalt(), dir.path(), {"notes.txt"}));
        ASSERT_NO_FATAL_FAILURE(answer_dialogue(term, korvalt(), "enc", c.typed));
        ASSERT_EQ(term.wait_exit(), exited_with(0)) << term.screen_dump();
        // The echo counts every typed character, quotes and blanks included: the quoted code with
        // blanks outside shows ten stars for a key of two bytes.
        EXPECT_EQ(term.row(3), korvalt().key_prompt + stars(c.typed.size()));
        EXPECT_TRUE(file_holds(read_file(dir / "notes.enc"), transformed(input, c.key, true)));
    }
}

TEST(ProgramOptions, HelpAndVersionLeaveTheTerminalAlone) {
    struct Case {
        std::string name;
        const Program* program;
        std::string option;
        std::string first_row_pattern;
    };
    const std::vector<Case> cases = {
        {"korvalt --help", &korvalt(), "--help", "Usage: korvalt FILE"},
        {"korvund --help", &korvund(), "--help", "Usage: korvund FILE"},
        {"korvalt --version", &korvalt(), "--version", "korvalt [0-9]+\\.[0-9]+\\.[0-9]+"},
        {"korvund --version", &korvund(), "--version", "korvund [0-9]+\\.[0-9]+\\.[0-9]+"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        PtyTerminal term(program_launch(*c.program, dir.path(), {c.option}));
        ASSERT_EQ(term.wait_exit(), exited_with(0)) << term.screen_dump();
        // Written as plain lines on the terminal as it was: no screen of the dialogue.
        EXPECT_TRUE(std::regex_match(term.row(1), std::regex(c.first_row_pattern))) << term.screen_dump();
        EXPECT_EQ(term.screen_dump().find(extension_prompt), std::string::npos);
        EXPECT_EQ(term.attributes(), term.attributes_at_start());
        EXPECT_TRUE(list_names(dir.path()).empty());
    }
}

// ---------------------------------------------------------------- names and existing outputs

struct NameCase {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;  // present before the run
    std::string typed_name;                                  // the command tail as typed
    std::string extension;                                   // answered
    std::string written;                                     // the file that receives the output
    // Top level only and compared in order, so list the names by byte value, upper case before
    // lower: "Notes.enc" before "notes.enc".
    std::vector<std::string> names_after;
};

// Needs a file system that tells case apart, since notes.txt and notes.TXT must exist side by
// side. The output name grows from the name as typed: its last four characters go, then a dot and
// the answer follow, so "readme" with "out" gives "re.out". With an empty answer the output is
// notes.TXT when that file exists, and otherwise the input itself.
TEST(ProgramNames, CaseAndExistingOutputs) {
    const std::string input = sample_bytes(1000, 7);
    const std::string longer = sample_bytes(5000, 8);
    const std::string shorter = sample_bytes(10, 9);
    const std::vector<NameCase> cases = {
        {"lower-case name read, answer as typed",
         {{"notes.txt", input}},
         "notes.txt",
         "enc",
         "notes.enc",
         {"notes.enc", "notes.txt"}},
        {"upper-case answer keeps its case",
         {{"notes.txt", input}},
         "notes.txt",
         "ENC",
         "notes.ENC",
         {"notes.ENC", "notes.txt"}},
        {"name typed in upper case finds the file",
         {{"notes.txt", input}},
         "NOTES.TXT",
         "enc",
         "NOTES.enc",
         {"NOTES.enc", "notes.txt"}},
        {"default extension in place, name typed in upper case",
         {{"notes.txt", input}},
         "NOTES.TXT",
         "",
         "notes.txt",
         {"notes.txt"}},
        // Another spelling of the output is a file the user did not name.
        {"existing output in another case left alone",
         {{"notes.txt", input}, {"Notes.enc", shorter}},
         "notes.txt",
         "enc",
         "notes.enc",
         {"Notes.enc", "notes.enc", "notes.txt"}},
        // In place only when the output is the input's own file.
        {"output spelled exactly beside the input",
         {{"notes.txt", input}, {"notes.TXT", shorter}},
         "notes.txt",
         "TXT",
         "notes.TXT",
         {"notes.TXT", "notes.txt"}},
        {"default extension finds the spelling exactly first",
         {{"notes.txt", input}, {"notes.TXT", shorter}},
         "notes.txt",
         "",
         "notes.TXT",
         {"notes.TXT", "notes.txt"}},
        {"existing longer output cut to length",
         {{"notes.txt", input}, {"notes.enc", longer}},
         "notes.txt",
         "enc",
         "notes.enc",
         {"notes.enc", "notes.txt"}},
        {"existing shorter output grows",
         {{"notes.txt", input}, {"notes.enc", shorter}},
         "notes.txt",
         "enc",
         "notes.enc",
         {"notes.enc", "notes.txt"}},
        {"last four characters dropped whatever they are",
         {{"readme", input}},
         "readme",
         "out",
         "re.out",
         {"re.out", "readme"}},
        {"path with a directory", {{"sub/notes.txt", input}}, "sub/notes.txt", "enc", "sub/notes.enc", {"sub"}},
    };
    const std::string key = sample_key(3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        for (const auto& [name, bytes] : c.files) {
            if (name.find('/') != std::string::npos) {
                std::filesystem::create_directories(dir / name.substr(0, name.rfind('/')));
            }
            write_file(dir / name, bytes);
        }
        // Both answers are piped in at once, each ended by a line feed rather than the carriage
        // return typed on a terminal.
        const DetachedRun run =
            run_piped(korvalt(), dir.path(), {c.typed_name}, c.extension + "\n" + key_code(key) + "\n");
        ASSERT_TRUE(run.status.has_value());
        EXPECT_EQ(*run.status, exited_with(0)) << run.out;
        EXPECT_EQ(list_names(dir.path()), c.names_after);
        // Compares the whole file, so an old output of 5000 bytes that was not cut to the 1000 of
        // the input would fail.
        EXPECT_TRUE(file_holds(read_file(dir / c.written), transformed(input, key, true)));
        for (const auto& [name, bytes] : c.files) {
            // The written file is skipped because it may be one that was there before: the input
            // itself in place, or an older output. All others must keep their first bytes.
            if (name != c.written) {
                EXPECT_TRUE(file_holds(read_file(dir / name), bytes)) << name << " is left alone";
            }
        }
    }
}

}  // namespace
}  // namespace e2e
