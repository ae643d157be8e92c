// Faults injected into the programs' own system calls by strace: an EIO
// from the n-th read or write of a file, and EROFS from the open of the
// input or the output. -P limits each injection to the calls on that one
// file, so the loader's own reads and opens are not counted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fault_runs.hpp"
#include "support/traced.hpp"

namespace faults {
namespace {

DetachedRun run_traced(const Program& program, const ScratchDir& dir, const std::string& path,
                       const std::string& injection, const std::string& extension) {
    return run_detached(traced_launch(program, dir.path(), path, injection, {"data.txt"}), answers(extension, key),
                        default_timeout);
}

TEST(StraceInject, EioOnTheNthReadOrWriteKeepsThePrefix) {
    if (!ptrace_allowed()) GTEST_SKIP() << no_ptrace();
    // Three blocks, the last one short: a file under 25600 bytes goes a
    // chunk at a time, as blocks are no longer than a percent of the file.
    constexpr std::size_t block = 256;
    const std::size_t size = 2 * block + block / 3 + 5;
    const std::string input = sample_bytes(size, 31);
    const std::string former = sample_bytes(size + block, 32);
    struct Case {
        const char* name;
        const char* syscall;
        int when;  // the n-th call on the file fails; blocks before it went through
        // In place the window is read once before it is written (one
        // read here): the bytes transformed when the n-th call fails.
        std::size_t taken_in_place;
    };
    const std::vector<Case> cases = {
        {"first read", "pread64", 1, 0},        {"second read", "pread64", 2, 0},
        {"last read", "pread64", 3, block},     {"first write", "pwrite64", 1, 0},
        {"second write", "pwrite64", 2, block}, {"last write", "pwrite64", 3, 2 * block},
    };
    for (const Case& c : cases) {
        for (const TargetCase& t : all_targets()) {
            SCOPED_TRACE(std::string(c.name) + ", " + t.name);
            ScratchDir dir;
            const Prepared prepared = prepare(dir, t.target, input, former);
            const bool reading = std::string(c.syscall) == "pread64";
            const std::string file = dir / (reading ? "data.txt" : prepared.output_name);
            const std::string injection = std::string(c.syscall) + ":error=EIO:when=" + std::to_string(c.when);
            const DetachedRun run = run_traced(korvalt(), dir, file, injection, prepared.extension);

            EXPECT_EQ(status_of(run), 57) << run.out << run.err;
            EXPECT_TRUE(reported_once(run, korvalt(), "Device I/O error"));
            const std::size_t taken =
                t.target == Target::in_place ? c.taken_in_place : static_cast<std::size_t>(c.when - 1) * block;
            const auto output = read_file(dir / prepared.output_name);
            ASSERT_TRUE(output.has_value());
            EXPECT_TRUE(same_bytes(*output, expected_output(input, taken, prepared.before, true)));
            if (t.target != Target::in_place) {
                EXPECT_TRUE(same_bytes(read_file(dir / "data.txt").value_or(""), input));
            }
            EXPECT_EQ(list_names(dir.path()), prepared.names_after);
        }
    }
}

TEST(StraceInject, ErofsOnOpeningIsPermissionDeniedAndChangesNothing) {
    if (!ptrace_allowed()) GTEST_SKIP() << no_ptrace();
    const std::string input = sample_bytes(5000, 33);
    const std::string former = sample_bytes(9000, 34);
    struct Case {
        const char* name;
        Target target;
        const char* opened_name;  // as the program passes it to openat
        int when;                 // in place, the second open of the name is the output's
    };
    const std::vector<Case> cases = {
        {"input, to a new output", Target::fresh, "data.txt", 1},
        {"input, in place", Target::in_place, "data.txt", 1},
        {"new output", Target::fresh, "data.ENC", 1},
        {"existing longer output", Target::over_longer, "data.ENC", 1},
        {"output in place", Target::in_place, "data.txt", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const Prepared prepared = prepare(dir, c.target, input, former);
        const std::string injection = "openat:error=EROFS:when=" + std::to_string(c.when);
        const DetachedRun run = run_traced(korvalt(), dir, c.opened_name, injection, prepared.extension);

        EXPECT_EQ(status_of(run), 70) << run.out << run.err;
        EXPECT_TRUE(reported_once(run, korvalt(), "Permission denied"));
        EXPECT_TRUE(same_bytes(read_file(dir / "data.txt").value_or(""), input));
        std::vector<std::string> names_after = {"data.txt"};
        if (c.target == Target::over_longer) {
            EXPECT_TRUE(same_bytes(read_file(dir / "data.ENC").value_or(""), former));
            names_after = {"data.ENC", "data.txt"};
        }
        EXPECT_EQ(list_names(dir.path()), names_after);
    }
}

}  // namespace
}  // namespace faults
