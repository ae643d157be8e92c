// A disk that takes every write and fails at writeback: an ext4 on a loop
// device whose backing file lies on a tmpfs with no room left. Writes land
// in the page cache and succeed; the bytes never reach the disk. A run must
// see that before it says "It took" and exits 0.
//
// Needs root (loop devices, mounts). Everything happens in a private mount
// namespace, so the mounts go with it whatever becomes of the test, and the
// loop device is let go as soon as it is mounted, so the kernel detaches it
// once the namespace's end unmounts the file system.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fault_runs.hpp"

namespace faults {
namespace {

const std::string unshare = "/usr/bin/unshare";

// $1 the program, $2 "new" or "in-place". Statuses from 200 up are
// failures of this set-up, not the run's; 203: no loop device to be had.
// In place, the input's blocks are punched out of the backing file after
// the input is on the disk: the file system still reads them from its
// cache, but writing them back needs room the tmpfs no longer has.
const std::string script = R"sh(
mount -t tmpfs -o size=96m tmpfs back || exit 200
truncate -s 160M back/img || exit 201
mkfs.ext4 -q -F -b 4096 -E nodiscard,lazy_itable_init=0,lazy_journal_init=0 back/img || exit 202
dev=
for attempt in 1 2 3 4 5 6 7 8 9 10; do
    dev=$(losetup --find --show back/img 2>/dev/null) && break
    dev=
done
[ -n "$dev" ] || exit 203
mount -t ext4 "$dev" disk
mounted=$?
losetup -d "$dev"
[ $mounted = 0 ] || exit 204
cp stage/data.txt disk/ && sync || exit 205
if [ "$2" = in-place ]; then
    filefrag -e disk/data.txt | awk -F: '/^ *[0-9]+:/ { split($3, p, "[.][.]"); print p[1] + 0, $4 + 0 }' > extents || exit 206
    [ -s extents ] || exit 206
    while read -r start blocks; do
        fallocate -p -o $((start * 4096)) -l $((blocks * 4096)) back/img || exit 207
    done < extents
fi
head -c 1G /dev/zero > back/filler 2>/dev/null
[ "$(stat -f -c %a back)" = 0 ] || exit 208
cd disk || exit 209
"$1" data.txt
)sh";

bool tools_present() {
    for (const char* tool : {"/usr/sbin/losetup", "/usr/sbin/mkfs.ext4", "/usr/sbin/filefrag", "/usr/bin/fallocate"}) {
        if (!std::filesystem::exists(tool)) return false;
    }
    return std::filesystem::exists(unshare);
}

TEST(Writeback, ABackFailingAtWritebackFailsTheRunInsteadOfTimingIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: loop devices and mounts";
    if (!tools_present()) GTEST_SKIP() << "losetup, mkfs.ext4, filefrag, fallocate or unshare is missing";
    struct Case {
        const char* name;
        bool in_place;
        std::size_t mebibytes;
        bool met_during_pass;  // before the last figure: the writeback behind the writer sees it
    };
    const std::vector<Case> cases = {
        {"a new output of a few blocks: the sync before the close", false, 3, false},
        {"a new output of several windows", false, 40, true},
        {"in place, a few blocks", true, 3, false},
        {"in place, several windows", true, 40, true},
    };
    for (const Program* program : both_programs()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(program->name + ", " + c.name);
            ScratchDir dir;
            for (const char* sub : {"back", "disk", "stage"}) std::filesystem::create_directory(dir / sub);
            write_file(dir / "stage/data.txt", sample_bytes(c.mebibytes << 20, 43));

            const Launch launch = command_launch({unshare, "-m", "--propagation", "private", "/bin/sh", "-c", script,
                                                  "sh", program->path, c.in_place ? "in-place" : "new"},
                                                 dir.path());
            const DetachedRun run =
                run_detached(launch, answers(c.in_place ? "" : "ENC", key), std::chrono::milliseconds{60000});

            const int status = status_of(run);
            if (status == 203) GTEST_SKIP() << "no loop device could be set up";
            ASSERT_LT(status, 200) << "set-up in the namespace failed: " << run.out << run.err;
            // ENOSPC from the loop device's backing file; EIO once the
            // file system has given up on the device; EROFS once it has
            // also stopped its journal (when its own blocks could not be
            // written back first) and refuses every write.
            const std::map<int, std::string> failures = {
                {61, "Disk full"}, {57, "Device I/O error"}, {70, "Permission denied"}};
            const auto failure = failures.find(status);
            ASSERT_NE(failure, failures.end()) << status << "\n" << run.out << run.err;
            EXPECT_TRUE(reported_once(run, *program, failure->second)) << run.out;
            EXPECT_EQ(run.out.find("It took"), std::string::npos) << run.out;
            if (c.met_during_pass) {
                EXPECT_EQ(run.out.find("100%"), std::string::npos) << run.out;
            }
        }
    }
}

}  // namespace
}  // namespace faults
