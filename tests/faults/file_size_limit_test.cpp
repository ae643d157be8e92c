// The kernel's own refusal of a write: a file-size limit that stops the
// output part way (EFBIG, with SIGXFSZ ignored by the programs) is "Disk
// full", and the bytes taken before stay, followed by what the output held
// before. (An output that leads to /dev/full is a device, refused before
// any write: see special_files_test.)
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fault_runs.hpp"

namespace faults {
namespace {

TEST(FileSizeLimit, KeepsTheBytesBelowTheLimitAndWhatFollowedThem) {
    // Two blocks and a part, whatever the block size of the build.
    const std::size_t size = 2 * block_bytes + 88000;
    const std::string input = sample_bytes(size, 21);
    const std::string former = sample_bytes(size + size / 2, 22);
    struct Limit {
        const char* name;
        std::size_t bytes;
    };
    const std::vector<Limit> limits = {
        {"no byte allowed", 0},
        {"inside the first block", 1000},
        {"at a block boundary", block_bytes},
        {"in the middle", size / 2 + 1},
        {"one byte short of the end", input.size() - 1},
    };
    for (const Program* program : both_programs()) {
        for (const Limit& limit : limits) {
            for (const TargetCase& t : all_targets()) {
                SCOPED_TRACE(program->name + ", limit " + limit.name + ", " + t.name);
                ASSERT_LT(limit.bytes, input.size());
                ScratchDir dir;
                const Prepared prepared = prepare(dir, t.target, input, former);

                Launch launch = program_launch(*program, dir.path(), {"data.txt"});
                launch.file_size_limit = limit.bytes;
                const DetachedRun run = run_detached(launch, answers(prepared.extension, key));

                EXPECT_EQ(status_of(run), 61) << run.out << run.err;
                EXPECT_TRUE(reported_once(run, *program, "Disk full"));
                const auto output = read_file(dir / prepared.output_name);
                ASSERT_TRUE(output.has_value());
                EXPECT_TRUE(same_bytes(*output, expected_output(input, limit.bytes, prepared.before, program->adds)));
                if (t.target != Target::in_place) {
                    EXPECT_TRUE(same_bytes(read_file(dir / "data.txt").value_or(""), input));
                }
                EXPECT_EQ(list_names(dir.path()), prepared.names_after);
            }
        }
    }
}

}  // namespace
}  // namespace faults
