// The failures of a run: the report with its number as exit status, and
// what each leaves on disk.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "program_runs.hpp"
#include "support/reported.hpp"
#include "support/scratch.hpp"

namespace e2e {
namespace {

// Typed as hexadecimal by way of key_code and used raw to compute the expected bytes, so both
// sides share one value. Built from a C string literal, it would end early at a zero byte, so a
// changed key must not contain one.
const std::string ten_bytes_key = "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a";

using Contents = std::vector<std::pair<std::string, std::string>>;

// One row of the table: the test runs before, starts the program with args, feeds it answers, then
// compares the exit status, the report and the directory with number, text and after. The rows
// fill the fields by position, so a new field or another order means editing each row.
struct FailureCase {
    std::string name;
    std::function<void(const ScratchDir&)> before;
    std::vector<std::string> args;
    // Two lines, each ended by LF: the output extension, then the key in hexadecimal. An empty
    // first line asks for the file to be rewritten in place, an empty second one gives an empty
    // key.
    std::string answers;
    // In bytes. Empty in the rows that need no limit, and handed to the launch as it is.
    std::optional<std::uint64_t> file_size_limit;
    int number;
    // Takes the program because the bytes left by a partly finished run depend on its direction,
    // program.adds. The names must come in the order list_names gives, byte order, so "data.ENC"
    // stands before "data.txt" ('E' is below 't').
    std::string text;
    // The directory afterwards: each name with its contents.
    std::function<Contents(const Program&)> after;
};

const std::string data = sample_bytes(1000, 11);
// Five times the 1000-byte limit used below, so a run under that limit must stop with 4000 bytes
// still to write.
const std::string big = sample_bytes(5000, 12);

std::vector<FailureCase> failure_cases() {
    const auto nothing = [](const ScratchDir&) {};
    const auto data_txt = [](const ScratchDir& dir) { write_file(dir / "data.txt", data); };
    const auto empty_txt = [](const ScratchDir& dir) { write_file(dir / "empty.txt", ""); };
    const auto big_txt = [](const ScratchDir& dir) { write_file(dir / "big.txt", big); };
    // The inner lambda copies contents, since it is called long after this parameter is gone. The
    // program is ignored: these rows expect the same directory from both programs.
    const auto fixed = [](Contents contents) { return [contents](const Program&) { return contents; }; };
    // The first 1000 bytes, which a 1000-byte file-size limit lets through.
    const auto taken = [](const Program& program) {
        return transformed(big.substr(0, 1000), ten_bytes_key, program.adds);
    };
    // A key of one byte, 0x0A, with the LF that ends the answer.
    const std::string key_answer = "0A\n";
    return {
        {"empty command tail", nothing, {}, "ENC\n" + key_answer, {}, 52, "Bad file name or number", fixed({})},
        {"name of three characters",
         nothing,
         {"abc"},
         "ENC\n" + key_answer,
         {},
         5,
         "Illegal function call",
         fixed({{"abc", ""}})},
        {"name of one character, existing",
         [](const ScratchDir& dir) { write_file(dir / "a", "keep"); },
         {"a"},
         "ENC\n" + key_answer,
         {},
         5,
         "Illegal function call",
         fixed({{"a", "keep"}})},
        {"name of four characters",
         nothing,
         {"data"},
         "ENC\n" + key_answer,
         {},
         64,
         "Bad file name",
         fixed({{"data", ""}})},
        {"wildcard in the name", nothing, {"d*.txt"}, "ENC\n" + key_answer, {}, 64, "Bad file name", fixed({})},
        // A control byte anywhere: "data.txt\rjunk" must not name data.txt, in place.
        {"carriage return after an existing name",
         data_txt,
         {"data.txt\rjunk"},
         "\n" + key_answer,
         {},
         64,
         "Bad file name",
         fixed({{"data.txt", data}})},
        {"line feed after an existing name",
         data_txt,
         {"data.txt\nold.txt"},
         "ENC\n" + key_answer,
         {},
         64,
         "Bad file name",
         fixed({{"data.txt", data}})},
        {"escape inside the name", nothing, {"d\x1b[2J.txt"}, "ENC\n" + key_answer, {}, 64, "Bad file name", fixed({})},
        {"missing directory", nothing, {"nodir/data.txt"}, "ENC\n" + key_answer, {}, 76, "Path not found", fixed({})},
        {"directory as input",
         [](const ScratchDir& dir) { std::filesystem::create_directory(dir / "sub.dir"); },
         {"sub.dir"},
         "ENC\n" + key_answer,
         {},
         75,
         "Path/File access error",
         fixed({{"sub.dir", "<directory>"}})},
        {"directory as output",
         [](const ScratchDir& dir) {
             write_file(dir / "data.txt", data);
             // The name that extension ENC gives for data.txt, taken by a directory. The input is
             // valid, so the failure comes from the output alone.
             std::filesystem::create_directory(dir / "data.ENC");
         },
         {"data.txt"},
         "ENC\n" + key_answer,
         {},
         75,
         "Path/File access error",
         fixed({{"data.ENC", "<directory>"}, {"data.txt", data}})},
        {"empty input",
         empty_txt,
         {"empty.txt"},
         "ENC\n" + key_answer,
         {},
         6,
         "Overflow",
         fixed({{"empty.ENC", ""}, {"empty.txt", ""}})},
        {"missing input is created empty",
         nothing,
         {"new.txt"},
         "ENC\n" + key_answer,
         {},
         6,
         "Overflow",
         fixed({{"new.ENC", ""}, {"new.txt", ""}})},
        {"empty key, empty input",
         empty_txt,
         {"empty.txt"},
         "ENC\n\n",
         {},
         6,
         "Overflow",
         fixed({{"empty.ENC", ""}, {"empty.txt", ""}})},
        {"empty key with a non-empty file",
         data_txt,
         {"data.txt"},
         "ENC\n\n",
         {},
         5,
         "Illegal function call",
         fixed({{"data.ENC", ""}, {"data.txt", data}})},
        {"empty key in place writes nothing",
         data_txt,
         {"data.txt"},
         "\n\n",
         {},
         5,
         "Illegal function call",
         fixed({{"data.txt", data}})},
        {"empty key keeps an existing output",
         [](const ScratchDir& dir) {
             write_file(dir / "data.txt", data);
             // With no earlier output the same failure leaves an empty data.ENC, as the row "empty
             // key with a non-empty file" expects. Here "old" must survive, so a run that emptied
             // the output before failing would be caught.
             write_file(dir / "data.ENC", "old");
         },
         {"data.txt"},
         "ENC\n\n",
         {},
         5,
         "Illegal function call",
         fixed({{"data.ENC", "old"}, {"data.txt", data}})},
        {"output leading to a device",
         [](const ScratchDir& dir) {
             write_file(dir / "data.txt", data);
             // On Linux a write to /dev/full fails for lack of space, yet the expected report is
             // 68 and not the 61 of a full disk: the device itself is refused.
             std::filesystem::create_symlink("/dev/full", dir / "data.ENC");
         },
         {"data.txt"},
         "ENC\n" + key_answer,
         {},
         68,
         "Device unavailable",
         fixed({{"data.ENC", "<link>"}, {"data.txt", data}})},
        {"extension with a dot after a four-character name",
         nothing,
         {"data"},
         "x.y\n" + key_answer,
         {},
         64,
         "Bad file name",
         fixed({{"data", ""}})},
        {"file-size limit keeps the bytes taken",
         big_txt,
         {"big.txt"},
         "ENC\n" + key_code(ten_bytes_key) + "\n",
         1000,
         61,
         "Disk full",
         [taken](const Program& program) {
             return Contents{{"big.ENC", taken(program)}, {"big.txt", big}};
         }},
        {"file-size limit in place",
         big_txt,
         {"big.txt"},
         "\n" + key_code(ten_bytes_key) + "\n",
         1000,
         61,
         "Disk full",
         // Below the limit the file is rewritten in place; past it, it keeps its former bytes.
         [taken](const Program& program) {
             // 1000 transformed bytes and the 4000 old ones: the file keeps its length of 5000.
             return Contents{{"big.txt", taken(program) + big.substr(1000)}};
         }},
    };
}

Contents directory_contents(const ScratchDir& dir) {
    Contents contents;
    for (const auto& name : list_names(dir.path())) {
        const std::filesystem::path path = dir / name;
        // Asked first because is_directory and reading both follow links. Through the link to
        // /dev/full a read would return zero bytes without end.
        if (std::filesystem::is_symlink(path)) {
            contents.emplace_back(name, "<link>");
        } else if (std::filesystem::is_directory(path)) {
            contents.emplace_back(name, "<directory>");
        } else {
            // A file that can't be read becomes a marker, so it shows up as a difference in the
            // comparison.
            contents.emplace_back(name, read_file(path.string()).value_or("<unreadable>"));
        }
    }
    return contents;
}

// Names first, then each file's bytes, so a difference reads as an offset
// rather than as two dumps of binary data.
void expect_same_contents(const Contents& actual, const Contents& expected) {
    std::vector<std::string> actual_names;
    std::vector<std::string> expected_names;
    for (const auto& entry : actual) actual_names.push_back(entry.first);
    for (const auto& entry : expected) expected_names.push_back(entry.first);
    // Equal names also mean equal lengths, which makes expected[i] below valid. A failure here
    // leaves this helper only; the calling test goes on with its next case.
    ASSERT_EQ(actual_names, expected_names);
    for (std::size_t i = 0; i < actual.size(); ++i) {
        EXPECT_TRUE(same_bytes(actual[i].second, expected[i].second)) << actual[i].first;
    }
}

TEST(ProgramFailures, PipedRunsReportAndKeepTheirFiles) {
    for (const Program* program : both_programs()) {
        for (const auto& c : failure_cases()) {
            SCOPED_TRACE(program->name + ": " + c.name);
            // A new directory for each program and case, so files left by one run can't satisfy or
            // upset the next.
            ScratchDir dir;
            c.before(dir);
            Launch launch = program_launch(*program, dir.path(), c.args);
            launch.file_size_limit = c.file_size_limit;
            const DetachedRun run = run_detached(launch, c.answers);
            // Guards the dereference below. Being an ASSERT in the test body, it ends the test
            // with the remaining cases not run.
            ASSERT_TRUE(run.status.has_value());
            EXPECT_EQ(*run.status, exited_with(c.number)) << run.out << run.err;
            // The final rows, then LF, the report line and LF.
            EXPECT_TRUE(reported_once(run, *program, c.text));
            // Piped runs must end without the text that waits for a key.
            EXPECT_EQ(run.out.find(key_wait_text), std::string::npos);
            const Contents expected = c.after(*program);
            expect_same_contents(directory_contents(dir), expected);
        }
    }
}

}  // namespace
}  // namespace e2e
