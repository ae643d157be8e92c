// Names planted in a sticky directory that everyone may write (/tmp, a
// drop folder): a link or a file there that belongs to another user, not
// to the one who runs the program nor to the directory's owner, is refused
// with "Permission denied" whatever the kernel's protected_symlinks and
// protected_regular say, and the file it leads to is left alone. The user's
// own links, the owner's, and links in ordinary directories are followed
// as before. The test makes the other user's files with lchown, so it
// needs to be root; elsewhere it skips.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fault_runs.hpp"

namespace faults {
namespace {

namespace fs = std::filesystem;

constexpr uid_t other_user = 65534;

bool may_give_files_away() { return ::geteuid() == 0; }

void give_to(const std::string& path, uid_t owner) {
    ASSERT_EQ(::lchown(path.c_str(), owner, static_cast<gid_t>(-1)), 0) << path << ": " << std::strerror(errno);
}

// The link at `path` to `target`, owned by `owner`.
void plant_link(const std::string& target, const std::string& path, uid_t owner) {
    fs::create_symlink(target, path);
    give_to(path, owner);
}

TEST(SharedDirectory, PlantedLinksAndFilesAreRefusedTheUsersOwnAreFollowed) {
    if (!may_give_files_away()) GTEST_SKIP() << "making another user's files needs root";
    const std::string input = e2e::sample_bytes(2000, 81);
    const std::string victim = e2e::sample_bytes(2500, 82);
    const std::string planted = e2e::sample_bytes(3000, 83);
    const uid_t me = ::geteuid();
    // Layout: <scratch>/victim.txt, and the working directory <scratch>/box,
    // which holds data.txt (the user's input) unless a case plants it.
    struct Case {
        const char* name;
        fs::perms box_mode;
        uid_t box_owner;
        std::function<void(const e2e::ScratchDir&)> plant;
        const char* extension;   // empty: in place
        int status;
        // Afterwards: files (relative to the scratch root) and their bytes;
        // `missing` must not exist.
        std::function<std::vector<std::pair<std::string, std::string>>(bool adds)> after;
        std::vector<std::string> missing;
    };
    const fs::perms shared = fs::perms::all | fs::perms::sticky_bit;
    const auto with_input = [input](const e2e::ScratchDir& dir) { e2e::write_file(dir / "box/data.txt", input); };
    const auto untouched = [&](bool) {
        return std::vector<std::pair<std::string, std::string>>{{"victim.txt", victim}, {"box/data.txt", input}};
    };
    const std::vector<Case> cases = {
        {"output a link planted by another user", shared, me,
         [&](const e2e::ScratchDir& dir) {
             with_input(dir);
             plant_link("../victim.txt", dir / "box/data.ENC", other_user);
         },
         "ENC", 70, untouched, {}},
        {"output a dangling link planted by another user", shared, me,
         [&](const e2e::ScratchDir& dir) {
             with_input(dir);
             plant_link("../made-through-the-link", dir / "box/data.ENC", other_user);
         },
         "ENC", 70, untouched, {"made-through-the-link"}},
        {"output a file planted by another user", shared, me,
         [&](const e2e::ScratchDir& dir) {
             with_input(dir);
             e2e::write_file(dir / "box/data.ENC", planted);
             give_to(dir / "box/data.ENC", other_user);
         },
         "ENC", 70,
         [&](bool) {
             return std::vector<std::pair<std::string, std::string>>{{"box/data.ENC", planted},
                                                                     {"box/data.txt", input}};
         },
         {}},
        {"a planted file found without regard to case", shared, me,
         [&](const e2e::ScratchDir& dir) {
             with_input(dir);
             e2e::write_file(dir / "box/DATA.ENC", planted);
             give_to(dir / "box/DATA.ENC", other_user);
         },
         "enc", 70,
         [&](bool) {
             return std::vector<std::pair<std::string, std::string>>{{"box/DATA.ENC", planted},
                                                                     {"box/data.txt", input}};
         },
         {"box/data.enc"}},
        {"in place through an input link planted by another user", shared, me,
         [&](const e2e::ScratchDir& dir) { plant_link("../victim.txt", dir / "box/data.txt", other_user); }, "", 70,
         [&](bool) { return std::vector<std::pair<std::string, std::string>>{{"victim.txt", victim}}; }, {}},
        {"the user's own link to the input is in place", shared, me,
         [&](const e2e::ScratchDir& dir) {
             with_input(dir);
             plant_link("data.txt", dir / "box/data.ENC", me);
         },
         "ENC", 0,
         [&](bool adds) {
             return std::vector<std::pair<std::string, std::string>>{{"box/data.txt", transformed(input, key, adds)},
                                                                     {"victim.txt", victim}};
         },
         {}},
        {"a hard link to the input is in place", shared, me,
         [&](const e2e::ScratchDir& dir) {
             with_input(dir);
             fs::create_hard_link(dir / "box/data.txt", dir / "box/data.ENC");
         },
         "ENC", 0,
         [&](bool adds) {
             return std::vector<std::pair<std::string, std::string>>{{"box/data.txt", transformed(input, key, adds)},
                                                                     {"box/data.ENC", transformed(input, key, adds)}};
         },
         {}},
        {"a link of the directory's owner is followed", shared, other_user,
         [&](const e2e::ScratchDir& dir) {
             with_input(dir);
             plant_link("../victim.txt", dir / "box/data.ENC", other_user);
         },
         "ENC", 0,
         [&](bool adds) {
             return std::vector<std::pair<std::string, std::string>>{
                 {"victim.txt", transformed(input, key, adds)}, {"box/data.txt", input}};
         },
         {}},
        {"another user's link in a directory that is not sticky is followed", fs::perms::all, me,
         [&](const e2e::ScratchDir& dir) {
             with_input(dir);
             plant_link("../victim.txt", dir / "box/data.ENC", other_user);
         },
         "ENC", 0,
         [&](bool adds) {
             return std::vector<std::pair<std::string, std::string>>{
                 {"victim.txt", transformed(input, key, adds)}, {"box/data.txt", input}};
         },
         {}},
    };
    for (const Subject* program : both_programs()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(program->name + ", " + c.name);
            e2e::ScratchDir dir;
            e2e::write_file(dir / "victim.txt", victim);
            fs::create_directory(dir / "box");
            c.plant(dir);
            if (HasFatalFailure()) return;
            fs::permissions(dir / "box", c.box_mode);
            give_to(dir / "box", c.box_owner);

            const e2e::DetachedRun run =
                e2e::run_detached(launch_in(*program, dir / "box", {"data.txt"}), answers(c.extension, key));

            EXPECT_EQ(status_of(run), c.status) << run.out << run.err;
            if (c.status == 70) {
                EXPECT_TRUE(reported_once(run, *program, "Permission denied"));
            } else {
                EXPECT_TRUE(no_report(run));
            }
            for (const auto& [name, bytes] : c.after(program->adds)) {
                EXPECT_TRUE(same_bytes(e2e::read_file(dir / name).value_or("<missing>"), bytes)) << name;
            }
            for (const auto& name : c.missing) EXPECT_FALSE(fs::exists(fs::symlink_status(dir / name))) << name;
        }
    }
}

}  // namespace
}  // namespace faults
