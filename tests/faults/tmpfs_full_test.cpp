// A real full disk: a tmpfs of a few kilobytes mounted in a private mount
// namespace of a new user namespace (unshare -rm), so that no privilege
// beyond the test's own is needed and nothing outside the test sees it.
// The files are copied out before the namespace, and the tmpfs, go away.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "fault_runs.hpp"

namespace faults {
namespace {

const std::string unshare = "/usr/bin/unshare";

// In the namespace: mount, lay the files out from stage/, optionally fill
// what room is left, note the room, run the program, copy its files to
// after/. Statuses from 200 up are failures of this set-up, not the run's.
const std::string script = R"(
mount -t tmpfs -o size=32k tmpfs disk || exit 200
cp stage/* disk/ || exit 201
cd disk || exit 202
if [ "$2" = fill ]; then head -c 1000000 /dev/zero > filler 2>/dev/null; fi
stat -f -c '%a %S' . > ../after/room || exit 203
"$1" data.txt
status=$?
ls -A > ../after/names
cp data.* ../after/ || exit 204
exit $status
)";

bool namespaces_allowed(const ScratchDir& dir) {
    std::filesystem::create_directory(dir / "probe");
    return std::filesystem::exists(unshare) &&
           runs_cleanly({unshare, "-rm", "/bin/sh", "-c", "mount -t tmpfs -o size=8k tmpfs probe"}, dir.path());
}

std::size_t room_in_bytes(const std::string& noted) {
    std::istringstream in(noted);
    std::size_t blocks = 0;
    std::size_t block_size = 0;
    in >> blocks >> block_size;
    return blocks * block_size;
}

TEST(TmpfsFull, TheOutputKeepsWhatFitAndTheRestOfTheRunIsUndisturbed) {
    {
        ScratchDir probe;
        if (!namespaces_allowed(probe)) GTEST_SKIP() << "unshare -rm with a tmpfs mount is not permitted here";
    }
    const std::string input = sample_bytes(20000, 41);
    struct Case {
        const char* name;
        bool fill;  // nothing left free before the run
        bool in_place;
        int status;
        const char* text;  // report; empty for none
    };
    const std::vector<Case> cases = {
        {"room for part of the output", false, false, 61, "Disk full"},
        {"no room at all", true, false, 61, "Disk full"},
        // Rewriting a file's own bytes takes no room.
        {"in place on a full disk", true, true, 0, ""},
    };
    for (const Program* program : both_programs()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(program->name + ", " + c.name);
            ScratchDir dir;
            for (const char* sub : {"disk", "stage", "after"}) std::filesystem::create_directory(dir / sub);
            write_file(dir / "stage/data.txt", input);

            const Launch launch = command_launch(
                {unshare, "-rm", "/bin/sh", "-c", script, "sh", program->path, c.fill ? "fill" : "room"}, dir.path());
            const DetachedRun run =
                run_detached(launch, answers(c.in_place ? "" : "ENC", key), std::chrono::milliseconds{10000});

            const int status = status_of(run);
            ASSERT_LT(status, 200) << "set-up in the namespace failed: " << run.out << run.err;
            EXPECT_EQ(status, c.status) << run.out << run.err;
            if (c.status == 0) {
                EXPECT_TRUE(no_report(run));
            } else {
                EXPECT_TRUE(reported_once(run, *program, c.text));
            }
            const std::size_t room = room_in_bytes(read_file(dir / "after/room").value_or(""));
            if (c.fill) {
                EXPECT_EQ(room, 0U);
            }

            const std::string names = read_file(dir / "after/names").value_or("");
            const std::string filler = c.fill ? "filler\n" : "";
            if (c.in_place) {
                EXPECT_EQ(names, "data.txt\n" + filler);
                EXPECT_TRUE(
                    same_bytes(read_file(dir / "after/data.txt").value_or(""), transformed(input, key, program->adds)));
            } else {
                EXPECT_EQ(names, "data.ENC\ndata.txt\n" + filler);
                ASSERT_LT(room, input.size());
                if (!c.fill) {
                    EXPECT_GT(room, 0U);
                }
                EXPECT_TRUE(same_bytes(read_file(dir / "after/data.ENC").value_or("<missing>"),
                                       expected_output(input, room, "", program->adds)));
                EXPECT_TRUE(same_bytes(read_file(dir / "after/data.txt").value_or(""), input));
            }
        }
    }
}

}  // namespace
}  // namespace faults
