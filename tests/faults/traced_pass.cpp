/*
 * Runs korvalt under strace for two input sizes and every target, requires a clean exit, then
 * hands the parsed log to the caller's check, which alone judges the order of the calls.
 */
#include "traced_pass.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/traced.hpp"

namespace faults {

using namespace std::chrono_literals;

void for_each_traced_pass(
    std::uint32_t seed, const std::function<void(const std::vector<TracedEvent>&, Target, const std::string&)>& check) {
    for (const std::size_t size : {std::size_t{3000}, std::size_t{20} << 20}) {
        const std::string input = sample_bytes(size, seed);
        for (const TargetCase& t : all_targets()) {
            SCOPED_TRACE(std::to_string(size) + " bytes, " + t.name);
            ScratchDir dir;
            // The log gets a folder of its own, so strace's file never lies among the files of the
            // run.
            ScratchDir logs;
            // The former bytes come from another seed and outrun the input by 5000 (8000 against
            // 3000), so a leftover tail would fail the final comparison.
            const Prepared prepared = prepare(dir, t.target, input, sample_bytes(size + 5000, seed + 1));
            const std::vector<std::string> options = {"-o", logs / "log", "-e", traced_pass_calls};
            const DetachedRun run = run_detached(traced_everywhere(korvalt(), dir.path(), options, {"data.txt"}),
                                                 answers(prepared.extension, key), 30s);
            // A fatal failure returns from this function, skipping the remaining targets and
            // sizes.
            ASSERT_EQ(status_of(run), 0) << run.out << run.err;
            EXPECT_TRUE(no_report(run));
            EXPECT_NE(run.out.find("It took"), std::string::npos) << run.out;
            const std::string log = read_file(logs / "log").value_or("<no log>");
            check(traced_events(log), t.target, log);
            EXPECT_TRUE(same_bytes(read_file(dir / prepared.output_name).value_or(""), transformed(input, key, true)));
        }
    }
}

}  // namespace faults
