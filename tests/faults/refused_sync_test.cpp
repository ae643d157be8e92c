// A sync the output's file system refuses, as one that cannot sync a file
// does (EINVAL, EOPNOTSUPP, ENOSYS from fdatasync): the run ends with 0,
// the output whole, as the manual pages say 0 means there. A sync that
// fails for any other cause fails the run. strace makes the refusal, on
// the output's descriptor only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fault_runs.hpp"
#include "support/pass_record.hpp"
#include "support/traced.hpp"

namespace faults {
namespace {

TEST(RefusedSync, ASyncTheFileSystemCannotDoEndsWithZeroAndTheOutputWhole) {
    if (!ptrace_allowed()) GTEST_SKIP() << no_ptrace();
    const std::string input = sample_bytes(2 * block_bytes + 77, 81);
    const std::string former = sample_bytes(3 * block_bytes, 82);
    struct Case {
        const char* error;
        int status;
        const char* report;  // nullptr: none
    };
    const std::vector<Case> cases = {
        {"EINVAL", 0, nullptr},
        {"EOPNOTSUPP", 0, nullptr},
        {"ENOSYS", 0, nullptr},
        {"EIO", 57, "Device I/O error"},
    };
    for (const Case& c : cases) {
        for (const TargetCase& t : all_targets()) {
            SCOPED_TRACE(std::string(c.error) + ", " + t.name);
            ScratchDir dir;
            const Prepared prepared = prepare(dir, t.target, input, former);
            const std::string injection = std::string("fdatasync:error=") + c.error;
            const DetachedRun run =
                run_detached(traced_launch(korvalt(), dir.path(), dir / prepared.output_name, injection, {"data.txt"}),
                             answers(prepared.extension, key), default_timeout);

            EXPECT_EQ(status_of(run), c.status) << run.out << run.err;
            if (c.report != nullptr) {
                EXPECT_TRUE(reported_once(run, korvalt(), c.report));
            } else {
                EXPECT_TRUE(no_report(run));
            }
            // Every byte was written before the sync, whatever it answered;
            // but in place a window's sync comes before the next window, and
            // one that fails ends the pass there, its record kept.
            std::vector<std::string> names = list_names(dir.path());
            const bool stopped_in_place = t.target == Target::in_place && c.status != 0;
            if (!stopped_in_place) {
                EXPECT_TRUE(same_bytes(read_file(dir / prepared.output_name).value_or("<missing>"),
                                       transformed(input, key, true)));
            } else {
                EXPECT_TRUE(test_support::has_pass_record(dir / prepared.output_name));
                std::erase(names, "data.txt.korv-record");
            }
            EXPECT_EQ(names, prepared.names_after);
        }
    }
}

}  // namespace
}  // namespace faults
