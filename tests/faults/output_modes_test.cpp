// The mode of the output as the kernel made it: a new output takes the
// input's permission bits less the umask (as cp without -p), an existing
// output keeps its own, and in place the file keeps its mode.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "fault_runs.hpp"

namespace faults {
namespace {

// The test process's umask for one run; the programs inherit it.
class UmaskFor {
public:
    explicit UmaskFor(mode_t mask) : saved_(::umask(mask)) {}
    ~UmaskFor() { ::umask(saved_); }
    UmaskFor(const UmaskFor&) = delete;
    UmaskFor& operator=(const UmaskFor&) = delete;

private:
    mode_t saved_;
};

mode_t mode_of(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

TEST(OutputModes, ANewOutputTakesTheInputsBitsLessTheUmask) {
    const std::string input = sample_bytes(700, 71);
    struct Case {
        const char* name;
        mode_t input_mode;
        mode_t umask;
        Target target;
        mode_t output_mode;  // what the output has afterwards
    };
    const std::vector<Case> cases = {
        {"private input, usual umask", 0600, 022, Target::fresh, 0600},
        {"readable input, strict umask", 0644, 077, Target::fresh, 0600},
        {"executable input keeps its x bits", 0750, 002, Target::fresh, 0750},
        {"set-user-ID is not copied", 04755, 022, Target::fresh, 0755},
        {"an existing output keeps its mode", 0600, 022, Target::over_longer, 0664},
        {"in place the mode stays", 0640, 077, Target::in_place, 0640},
    };
    for (const Program* program : both_programs()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(program->name + ", " + c.name);
            ScratchDir dir;
            const Prepared prepared = prepare(dir, c.target, input, sample_bytes(900, 72));
            ASSERT_EQ(::chmod((dir / "data.txt").c_str(), c.input_mode), 0);
            if (c.target == Target::over_longer) {
                ASSERT_EQ(::chmod((dir / "data.ENC").c_str(), 0664), 0);
            }

            DetachedRun run;
            {
                const UmaskFor mask(c.umask);
                run =
                    run_detached(program_launch(*program, dir.path(), {"data.txt"}), answers(prepared.extension, key));
            }

            EXPECT_EQ(status_of(run), 0) << run.out << run.err;
            EXPECT_TRUE(no_report(run));
            EXPECT_EQ(mode_of(dir / prepared.output_name), c.output_mode);
            EXPECT_EQ(mode_of(dir / "data.txt"), c.input_mode);
            EXPECT_TRUE(
                same_bytes(read_file(dir / prepared.output_name).value_or(""), transformed(input, key, program->adds)));
        }
    }
}

}  // namespace
}  // namespace faults
