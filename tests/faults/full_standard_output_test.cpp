// Standard output on a device that takes nothing (/dev/full), with no
// terminal: the final rows and the report are lost, and a run that would
// have ended well must not say so. A run that already failed keeps the
// status of its failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fault_runs.hpp"

namespace faults {
namespace {

TEST(FullStandardOutput, ANormalEndThatCouldNotBeShownIsNoSuccess) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    struct Case {
        const char* name;
        std::string input;
        std::string answers;
        int status;
    };
    const std::vector<Case> cases = {
        {"the file written", sample_bytes(3000, 81), answers("ENC", key), 1},
        {"a run-time error (empty input)", "", answers("ENC", key), 6},
        {"the answers end at a question", sample_bytes(3000, 81), "ENC\n", 130},
    };
    for (const Program* program : both_programs()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(program->name + ", " + c.name);
            ScratchDir dir;
            write_file(dir / "data.txt", c.input);
            const Launch launch =
                command_launch({"/bin/sh", "-c", "exec \"$0\" data.txt > /dev/full", program->path}, dir.path());
            const DetachedRun run = run_detached(launch, c.answers);
            EXPECT_EQ(status_of(run), c.status) << run.out << run.err;
            EXPECT_EQ(run.out, "");
            if (c.status == 1) {
                EXPECT_TRUE(same_bytes(read_file(dir / "data.ENC").value_or("<missing>"),
                                       transformed(c.input, key, program->adds)));
            }
        }
    }
}

}  // namespace
}  // namespace faults
