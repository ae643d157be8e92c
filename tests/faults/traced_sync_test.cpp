// The wait for the disk, seen from outside by strace, as any user may
// trace a child of their own: the output's fdatasync held up, so that the
// timing line must count the wait.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "fault_runs.hpp"
#include "support/traced.hpp"

namespace faults {
namespace {

using namespace std::chrono_literals;

TEST(TracedSync, TheWaitForTheDiskIsCountedInTheTimingLine) {
    if (!strace_allowed()) GTEST_SKIP() << no_strace();
    // Every fdatasync is held for two seconds and a half: the programs
    // sync their output once, after its last write.
    const std::vector<std::string> options = {"-o", "/dev/null", "-e", "trace=fdatasync", "-e", "inject=fdatasync:delay_enter=2500000"};
    const std::string input = sample_bytes(3000, 41);
    for (const TargetCase& t : all_targets()) {
        SCOPED_TRACE(t.name);
        ScratchDir dir;
        const Prepared prepared = prepare(dir, t.target, input, sample_bytes(5000, 42));
        const DetachedRun run = run_detached(traced_everywhere(korvalt(), dir.path(), options, {"data.txt"}), answers(prepared.extension, key), 30s);
        ASSERT_EQ(status_of(run), 0) << run.out << run.err;
        std::smatch figure;
        ASSERT_TRUE(std::regex_search(run.out, figure, std::regex("It took ([0-9]+) seconds\\.\n$"))) << run.out;
        const long seconds = std::stol(figure[1]);
        EXPECT_GE(seconds, 2) << "the wait for the disk is not counted\n" << run.out;
        EXPECT_LE(seconds, run.seconds) << "longer than the whole run\n" << run.out;
        EXPECT_TRUE(same_bytes(read_file(dir / prepared.output_name).value_or(""), transformed(input, key, true)));
    }
}

}  // namespace
}  // namespace faults
