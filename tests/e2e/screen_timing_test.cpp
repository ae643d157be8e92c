// What the terminal shows while the pass waits on a slow disk, and on
// screens too small to keep row 4 off the bottom of the text area. Slow
// reads are made by strace, which holds each read of the input before (or
// after) the kernel runs it; -P limits that to the input file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <vterm.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <regex>
#include <string>
#include <vector>

#include "program_runs.hpp"
#include "pty_terminal.hpp"
#include "support/same_bytes.hpp"
#include "support/scratch.hpp"
#include "support/traced.hpp"

namespace e2e {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t mebibyte = std::size_t{1} << 20;
constexpr std::size_t chunk = 256;

// Far longer than the test needs between seeing a row and looking at the
// output file, short enough to keep the run to seconds.
constexpr milliseconds read_delay = 2000ms;

std::string microseconds_of(milliseconds wait) { return std::to_string(wait.count() * 1000); }

Launch slowed(const ScratchDir& dir, const std::string& injection) {
    return traced_launch(korvalt(), dir.path(), dir / "data.txt", "pread64:" + injection, {"data.txt"});
}

std::uintmax_t size_of(const std::string& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

TEST(ScreenTiming, EchoAndEachFigureShowWhileTheNextReadWaits) {
    if (!ptrace_allowed()) GTEST_SKIP() << no_ptrace();
    ScratchDir dir;
    // Three blocks of one chunk each: a file this small goes a chunk at a time.
    const std::string input = sample_bytes(3 * chunk, 41);
    write_file(dir / "data.txt", input);
    const std::string key = sample_key(4);
    PtyTerminal term{slowed(dir, "delay_enter=" + microseconds_of(read_delay))};
    answer_dialogue(term, korvalt(), "ENC", key_code(key));

    // Every read waits two seconds before it starts: the echo must be on the
    // terminal while the first one waits, before a byte is written.
    ASSERT_TRUE(term.wait_for_row(4, stars(key.size()))) << term.screen_dump();
    EXPECT_EQ(size_of(dir / "data.ENC"), 0U);

    // Each figure shows while the read of the next block waits: the output
    // then holds exactly the blocks the figure counts.
    const std::vector<std::pair<std::string, std::uintmax_t>> figures = {{" 33%", chunk}, {" 66%", 2 * chunk}};
    for (const auto& [figure, written] : figures) {
        SCOPED_TRACE(figure);
        ASSERT_TRUE(term.wait_until([&] { return term.row(4).starts_with(figure); }, 2 * read_delay + 5s))
            << term.screen_dump();
        EXPECT_EQ(size_of(dir / "data.ENC"), written);
    }
    const std::optional<ExitStatus> status = term.wait_exit(2 * read_delay + default_timeout);
    ASSERT_EQ(status, exited_with(0)) << term.screen_dump();
    EXPECT_TRUE(term.row(4).starts_with(" 100%")) << term.screen_dump();
    EXPECT_TRUE(same_bytes(read_file(dir / "data.ENC").value_or(""), transformed(input, key, true)));
}

// Row `row` of a terminal of `width` x `height` after each frame drawn in
// `bytes` (a frame that draws ends by showing the cursor), whatever way the
// bytes came in over the reads of the terminal.
std::vector<std::string> row_after_each_frame(const std::string& bytes, int row, int width, int height) {
    VTerm* const vt = vterm_new(height, width);
    vterm_set_utf8(vt, 1);
    VTermScreen* const screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    const std::string frame_end = "\x1b[?25h";
    std::vector<std::string> rows;
    for (std::size_t from = 0; from < bytes.size();) {
        const std::size_t end = bytes.find(frame_end, from);
        const std::size_t to = end == std::string::npos ? bytes.size() : end + frame_end.size();
        vterm_input_write(vt, bytes.data() + from, to - from);
        std::string text(static_cast<std::size_t>(width) * 4, '\0');
        const VTermRect line{row - 1, row, 0, width};
        text.resize(vterm_screen_get_text(screen, text.data(), text.size(), line));
        rows.push_back(text);
        from = to;
    }
    vterm_free(vt);
    return rows;
}

// On a slow device every whole percent the pass goes through is on the
// screen while the next read waits: the blocks of a 3 MiB file are no
// larger than one percent of it, and a figure is drawn after each.
TEST(ScreenTiming, EveryWholePercentShowsOnASlowDevice) {
    if (!ptrace_allowed()) GTEST_SKIP() << no_ptrace();
    ScratchDir dir;
    const std::string input = sample_bytes(3 * mebibyte, 45);
    write_file(dir / "data.txt", input);
    const std::string key = sample_key(5);
    PtyTerminal term{slowed(dir, "delay_enter=" + microseconds_of(20ms))};
    answer_dialogue(term, korvalt(), "ENC", key_code(key));
    const std::optional<ExitStatus> status = term.wait_exit(120s);
    ASSERT_EQ(status, exited_with(0)) << term.screen_dump();

    const std::regex figure{"^ ([0-9]+)%"};
    std::vector<int> shown;
    for (const std::string& row : row_after_each_frame(term.output(), 4, term.width(), term.height())) {
        std::smatch match;
        if (!std::regex_search(row, match, figure)) continue;
        const int value = std::stoi(match[1]);
        if (shown.empty() || shown.back() != value) shown.push_back(value);
    }
    std::vector<int> every(101);
    std::iota(every.begin(), every.end(), 0);
    EXPECT_EQ(shown, every);
    EXPECT_TRUE(same_bytes(read_file(dir / "data.ENC").value_or(""), transformed(input, key, true)));
}

TEST(ScreenTiming, BytesAddedDuringTheLastReadAreTaken) {
    if (!ptrace_allowed()) GTEST_SKIP() << no_ptrace();
    ScratchDir dir;
    const std::string first = sample_bytes(100000, 42);
    const std::string added = sample_bytes(70000, 43);
    write_file(dir / "data.txt", first);
    const std::string key = sample_key(3);
    // The one read of the file returns two seconds after the kernel ran it;
    // the bytes are added meanwhile.
    PtyTerminal term{slowed(dir, "delay_exit=" + microseconds_of(read_delay) + ":when=1")};
    answer_dialogue(term, korvalt(), "ENC", key_code(key));
    ASSERT_TRUE(term.wait_for_row(4, stars(key.size()))) << term.screen_dump();
    {
        std::ofstream append(dir / "data.txt", std::ios::binary | std::ios::app);
        append << added;
    }
    const std::optional<ExitStatus> status = term.wait_exit(read_delay + default_timeout);
    ASSERT_EQ(status, exited_with(0)) << term.screen_dump();
    EXPECT_TRUE(same_bytes(read_file(dir / "data.ENC").value_or(""), transformed(first + added, key, true)));
}

// On 5 rows, row 4 is the bottom of the text area: each figure scrolls it
// up, and the last figures stay in view above the timing line, as they do
// when the file goes 256 bytes at a time.
TEST(ScreenTiming, FiveRowsShowTheLastChunkFigures) {
    ScratchDir dir;
    const std::string input = sample_bytes(3 * mebibyte, 44);
    write_file(dir / "data.txt", input);
    const std::string key = sample_key(2);
    Launch launch = program_launch(korvalt(), dir.path(), {"data.txt"});
    launch.height = 5;
    PtyTerminal term{launch};
    ASSERT_TRUE(term.wait_for_row(2, extension_prompt)) << term.screen_dump();
    term.type("ENC\r");
    ASSERT_TRUE(term.wait_for_text("Enter Hexidecimal Keyword:")) << term.screen_dump();
    term.type(key_code(key) + "\r");
    const std::optional<ExitStatus> status = term.wait_exit();
    ASSERT_EQ(status, exited_with(0)) << term.screen_dump();
    EXPECT_EQ(term.row(1), " 99%") << term.screen_dump();
    EXPECT_EQ(term.row(2), " 100%") << term.screen_dump();
    EXPECT_TRUE(term.row(3).starts_with("It took")) << term.screen_dump();
}

}  // namespace
}  // namespace e2e
