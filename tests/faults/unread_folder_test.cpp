// A name looked up without regard to case in a folder that cannot be read:
// the default extension makes "notes.TXT", which names notes.txt itself
// only when the folder's listing says so. A listing or a look at a name
// that fails is an error with the number of its cause, and nothing is
// written; it never counts as "no such name", which would quietly make a
// new notes.TXT beside the file the user meant to change in place.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fault_runs.hpp"
#include "support/traced.hpp"

namespace faults {
namespace {

namespace fs = std::filesystem;

// The ordinary user a run as root switches to.
constexpr uid_t nobody = 65534;

constexpr fs::perms everyone_enters = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec;

TEST(UnreadFolder, AFolderThatCannotBeListedIsAnErrorNotANewFile) {
    const std::string input = sample_bytes(3000, 71);
    for (const Program* program : both_programs()) {
        SCOPED_TRACE(program->name);
        // bin/ holds a copy of the program and work/ the file, both where
        // the other user may reach them, wherever the build is.
        ScratchDir dir;
        fs::permissions(dir.path(), everyone_enters);
        fs::create_directory(dir / "bin");
        fs::permissions(dir / "bin", everyone_enters);
        const std::string program_copy = dir / ("bin/" + program->name);
        fs::copy_file(program->path, program_copy);
        fs::permissions(program_copy, everyone_enters);
        const std::string work = dir / "work";
        fs::create_directory(work);
        write_file(work + "/notes.txt", input);
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(work.c_str(), nobody, nobody), 0);
            ASSERT_EQ(::chown((work + "/notes.txt").c_str(), nobody, nobody), 0);
        }
        // Write and search, no read: names can be looked at, not listed.
        fs::permissions(work, fs::perms::owner_write | fs::perms::owner_exec);
        if (!runs_cleanly(as_ordinary_user({"/bin/sh", "-c", "test -x " + program_copy}), work)) {
            GTEST_SKIP() << "setpriv cannot run the program as another user here";
        }

        const DetachedRun run =
            run_detached(command_launch(as_ordinary_user({program_copy, "notes.txt"}), work), answers("", key));
        fs::permissions(work, fs::perms::owner_all);

        EXPECT_EQ(status_of(run), 75) << run.out << run.err;
        EXPECT_TRUE(reported_once(run, *program, "Path/File access error"));
        EXPECT_TRUE(same_bytes(read_file(work + "/notes.txt").value_or("<missing>"), input));
        EXPECT_EQ(list_names(work), (std::vector<std::string>{"notes.txt"}));
    }
}

DetachedRun run_traced(const ScratchDir& dir, const std::string& path, const std::string& injection) {
    return run_detached(traced_launch(korvalt(), dir.path(), path, injection, {"notes.txt"}), answers("", key),
                        default_timeout);
}

TEST(UnreadFolder, AListingCutShortIsTheErrorOfItsCause) {
    if (!ptrace_allowed()) GTEST_SKIP() << no_ptrace();
    const std::string input = sample_bytes(3000, 72);
    struct Case {
        const char* error;
        int status;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"EIO", 57, "Device I/O error"},          {"EACCES", 75, "Path/File access error"},
        {"ENOMEM", 75, "Path/File access error"}, {"EINVAL", 75, "Path/File access error"},
        {"ENOTDIR", 76, "Path not found"},        {"EFAULT", 75, "Path/File access error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        ScratchDir dir;
        write_file(dir / "notes.txt", input);
        // The folder's own name as the kernel gives it for the listing's
        // descriptor.
        const std::string folder = fs::canonical(dir.path()).string();
        const DetachedRun run = run_traced(dir, folder, std::string("getdents64:error=") + c.error);

        EXPECT_EQ(status_of(run), c.status) << run.out << run.err;
        EXPECT_TRUE(reported_once(run, korvalt(), c.text));
        EXPECT_TRUE(same_bytes(read_file(dir / "notes.txt").value_or("<missing>"), input));
        EXPECT_EQ(list_names(dir.path()), (std::vector<std::string>{"notes.txt"}));
    }
}

// An interrupted look at a name is made again: the pass goes on in place,
// whichever of the looks at either spelling was cut short.
TEST(UnreadFolder, AnInterruptedLookIsMadeAgain) {
    if (!ptrace_allowed()) GTEST_SKIP() << no_ptrace();
    const std::string input = sample_bytes(3000, 73);
    for (const char* spelling : {"notes.TXT", "notes.txt"}) {
        for (int when = 1; when <= 4; ++when) {
            SCOPED_TRACE(std::string(spelling) + ", look " + std::to_string(when));
            ScratchDir dir;
            write_file(dir / "notes.txt", input);
            const DetachedRun run = run_traced(dir, spelling, "newfstatat:error=EINTR:when=" + std::to_string(when));

            EXPECT_EQ(status_of(run), 0) << run.out << run.err;
            EXPECT_TRUE(same_bytes(read_file(dir / "notes.txt").value_or("<missing>"), transformed(input, key, true)));
            EXPECT_EQ(list_names(dir.path()), (std::vector<std::string>{"notes.txt"}));
        }
    }
}

}  // namespace
}  // namespace faults
