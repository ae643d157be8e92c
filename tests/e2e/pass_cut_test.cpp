// A file that another program cuts while the pass rewrites it in place: the
// run ends with "Input past end of file", and the file is what the cut left
// of it, the part the pass had done transformed, never grown back with a
// hole past the cut. The reads are held by strace, which returns each read
// of the input a second late from the second on, so that the cut lands
// while the pass waits on one.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "program_runs.hpp"
#include "pty_terminal.hpp"
#include "support/same_bytes.hpp"
#include "support/scratch.hpp"
#include "support/traced.hpp"

namespace e2e {
namespace {

TEST(CutInPlace, AFileCutDuringThePassEndsItAndKeepsItsNewLength) {
    if (!ptrace_allowed()) GTEST_SKIP() << no_ptrace();
    ScratchDir dir;
    const std::string input = sample_bytes(std::size_t{8} << 20, 46);
    write_file(dir / "data.txt", input);
    const std::string key = sample_key(3);
    const std::string path = dir / "data.txt";
    PtyTerminal term{traced_launch(korvalt(), dir.path(), path, "pread64:delay_exit=1000000:when=2+", {"data.txt"})};
    // No extension: the file itself.
    answer_dialogue(term, korvalt(), "", key_code(key));

    // The first block is written back once its figure shows; the second
    // read is held then, or about to be.
    ASSERT_TRUE(term.wait_until([&] { return term.row(4).find('%') != std::string::npos; })) << term.screen_dump();
    constexpr std::size_t cut_to = 40960;
    ASSERT_EQ(::truncate(path.c_str(), cut_to), 0);

    ASSERT_TRUE(term.wait_for_text("Input past end of file in module KORVALT")) << term.screen_dump();
    EXPECT_EQ(term.press_until_exit("x"), exited_with(62)) << term.screen_dump();
    // Less than a block was left by the cut, all of it done before.
    EXPECT_TRUE(same_bytes(read_file(path).value_or(""), transformed(input.substr(0, cut_to), key, true)));
}

}  // namespace
}  // namespace e2e
