// Files the user may not write or read: the programs run as an ordinary
// user, since the kernel lets root through (as root: setpriv to nobody;
// as anyone else: as themself). The open fails with EACCES, which is
// "Path/File access error", and no file is changed or made.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fault_runs.hpp"

namespace faults {
namespace {

namespace fs = std::filesystem;

constexpr fs::perms everyone_enters = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec;
// The modes refuse the file's owner too, so that they hold for a user
// who runs the program as themself.
constexpr fs::perms read_only = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
constexpr fs::perms read_and_enter = read_only | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;

TEST(NoPermission, AFileTheUserMayNotOpenIsLeftAsItWas) {
    const std::string input = sample_bytes(3000, 51);
    const std::string former = sample_bytes(4000, 52);
    struct Case {
        const char* name;
        fs::perms input_perms;
        bool output_exists;     // a read-only data.ENC is there
        const char* extension;  // empty: the default, in place
        bool others_may_write;  // the directory, so that only the file's mode refuses
    };
    const std::vector<Case> cases = {
        {"read-only output", read_only, true, "ENC", true},
        {"read-only file in place", read_only, false, "", true},
        {"new output in a directory the user may not write", read_only, false, "ENC", false},
        {"input the user may not read", fs::perms::none, false, "ENC", true},
    };
    for (const Program* program : both_programs()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(program->name + ", " + c.name);
            // bin/ holds a copy of the program and work/ the files, both in
            // a directory the other user may enter, wherever the build is.
            ScratchDir dir;
            fs::permissions(dir.path(), everyone_enters);
            fs::create_directory(dir / "bin");
            fs::create_directory(dir / "work");
            fs::permissions(dir / "bin", everyone_enters);
            const std::string program_copy = dir / ("bin/" + program->name);
            fs::copy_file(program->path, program_copy);
            fs::permissions(program_copy, everyone_enters);
            const std::string work = dir / "work";
            write_file(work + "/data.txt", input);
            fs::permissions(work + "/data.txt", c.input_perms);
            if (c.output_exists) {
                write_file(work + "/data.ENC", former);
                fs::permissions(work + "/data.ENC", read_only);
            }
            fs::permissions(work, c.others_may_write ? fs::perms::all : read_and_enter);
            if (!runs_cleanly(as_ordinary_user({"/bin/sh", "-c", "test -x " + program_copy}), work)) {
                GTEST_SKIP() << "setpriv cannot run the program as another user here";
            }

            const DetachedRun run = run_detached(command_launch(as_ordinary_user({program_copy, "data.txt"}), work),
                                                 answers(c.extension, key));
            // This test reads back, and at its end removes, what it made.
            fs::permissions(work, fs::perms::owner_all, fs::perm_options::add);
            fs::permissions(work + "/data.txt", fs::perms::owner_read, fs::perm_options::add);

            EXPECT_EQ(status_of(run), 75) << run.out << run.err;
            EXPECT_TRUE(reported_once(run, *program, "Path/File access error"));
            EXPECT_TRUE(same_bytes(read_file(work + "/data.txt").value_or("<missing>"), input));
            if (c.output_exists) {
                EXPECT_TRUE(same_bytes(read_file(work + "/data.ENC").value_or("<missing>"), former));
                EXPECT_EQ(list_names(work), (std::vector<std::string>{"data.ENC", "data.txt"}));
            } else {
                EXPECT_EQ(list_names(work), (std::vector<std::string>{"data.txt"}));
            }
        }
    }
}

}  // namespace
}  // namespace faults
