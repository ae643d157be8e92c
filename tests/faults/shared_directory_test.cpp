// Names planted in a sticky directory that everyone may write (/tmp, a
// drop folder): a link or a file there that belongs to another user, not
// to the one who runs the program nor to the directory's owner, is refused
// with "Permission denied" whatever the kernel's protected_symlinks and
// protected_regular say, and the file it leads to is left alone. The user's
// own links, the owner's, and links in ordinary directories are followed
// as before. The test of other users' names makes their files with
// lchown, so it needs to be root; elsewhere it skips. Hard links of the
// user's own files are refused for anyone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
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

// What a case lays out in the working directory box/ besides the user's
// input data.txt; victim.txt lies beside box/.
enum class Plant {
    link_to_victim,        // data.ENC -> ../victim.txt
    dangling_link,         // data.ENC -> ../made-through-the-link
    file,                  // data.ENC, a regular file
    file_in_upper_case,    // DATA.ENC, found for data.enc without regard to case
    input_link_to_victim,  // data.txt itself -> ../victim.txt
    link_to_input,         // data.ENC -> data.txt
    hard_link_to_input,    // data.ENC, another name of data.txt
};

enum class Outcome { refused, victim_written, input_in_place, made_as_typed };

TEST(SharedDirectory, PlantedLinksAndFilesAreRefusedTheUsersOwnAreFollowed) {
    if (!may_give_files_away()) GTEST_SKIP() << "making another user's files needs root";
    const std::string input = sample_bytes(2000, 81);
    const std::string victim = sample_bytes(2500, 82);
    const std::string planted = sample_bytes(3000, 83);
    const uid_t me = ::geteuid();
    const fs::perms shared = fs::perms::all | fs::perms::sticky_bit;
    struct Case {
        const char* name;
        fs::perms box_mode;
        uid_t box_owner;
        Plant plant;
        uid_t plant_owner;
        const char* extension;  // empty: in place
        Outcome outcome;
    };
    const std::vector<Case> cases = {
        {"output a link planted by another user", shared, me, Plant::link_to_victim, other_user, "ENC",
         Outcome::refused},
        {"output a dangling link planted by another user", shared, me, Plant::dangling_link, other_user, "ENC",
         Outcome::refused},
        {"output a file planted by another user", shared, me, Plant::file, other_user, "ENC", Outcome::refused},
        // Another spelling is never the output, unless it is the input.
        {"a planted file in another case is left alone", shared, me, Plant::file_in_upper_case, other_user, "enc",
         Outcome::made_as_typed},
        {"in place through an input link planted by another user", shared, me, Plant::input_link_to_victim, other_user,
         "", Outcome::refused},
        {"the user's own link to the input is in place", shared, me, Plant::link_to_input, me, "ENC",
         Outcome::input_in_place},
        // Another name of a file in a shared directory may lead anywhere.
        {"a hard link to the input is refused", shared, me, Plant::hard_link_to_input, me, "ENC", Outcome::refused},
        {"a link of the directory's owner is followed", shared, other_user, Plant::link_to_victim, other_user, "ENC",
         Outcome::victim_written},
        {"another user's link in a directory that is not sticky is followed", fs::perms::all, me, Plant::link_to_victim,
         other_user, "ENC", Outcome::victim_written},
    };
    for (const Program* program : both_programs()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(program->name + ", " + c.name);
            ScratchDir dir;
            write_file(dir / "victim.txt", victim);
            fs::create_directory(dir / "box");
            const std::string box = dir / "box";
            if (c.plant != Plant::input_link_to_victim) write_file(box + "/data.txt", input);
            switch (c.plant) {
                case Plant::link_to_victim:
                    plant_link("../victim.txt", box + "/data.ENC", c.plant_owner);
                    break;
                case Plant::dangling_link:
                    plant_link("../made-through-the-link", box + "/data.ENC", c.plant_owner);
                    break;
                case Plant::file:
                case Plant::file_in_upper_case: {
                    const std::string name = box + (c.plant == Plant::file ? "/data.ENC" : "/DATA.ENC");
                    write_file(name, planted);
                    give_to(name, c.plant_owner);
                    break;
                }
                case Plant::input_link_to_victim:
                    plant_link("../victim.txt", box + "/data.txt", c.plant_owner);
                    break;
                case Plant::link_to_input:
                    plant_link("data.txt", box + "/data.ENC", c.plant_owner);
                    break;
                case Plant::hard_link_to_input:
                    fs::create_hard_link(box + "/data.txt", box + "/data.ENC");
                    break;
            }
            if (HasFatalFailure()) return;
            fs::permissions(box, c.box_mode);
            give_to(box, c.box_owner);
            auto names_after = list_names(box);
            if (c.outcome == Outcome::made_as_typed) {
                names_after.emplace_back("data.enc");
                std::sort(names_after.begin(), names_after.end());
            }

            const DetachedRun run =
                run_detached(program_launch(*program, box, {"data.txt"}), answers(c.extension, key));

            const std::string once = transformed(input, key, program->adds);
            const auto bytes_of = [&](const std::string& name) { return read_file(dir / name).value_or("<missing>"); };
            EXPECT_EQ(list_names(box), names_after);
            switch (c.outcome) {
                case Outcome::refused:
                    EXPECT_EQ(status_of(run), 70) << run.out << run.err;
                    EXPECT_TRUE(reported_once(run, *program, "Permission denied"));
                    EXPECT_TRUE(same_bytes(bytes_of("victim.txt"), victim));
                    if (c.plant == Plant::file) {
                        EXPECT_TRUE(same_bytes(bytes_of("box/data.ENC"), planted));
                    }
                    if (c.plant != Plant::input_link_to_victim) {
                        EXPECT_TRUE(same_bytes(bytes_of("box/data.txt"), input));
                    }
                    EXPECT_FALSE(fs::exists(dir / "made-through-the-link"));
                    break;
                case Outcome::victim_written:
                    EXPECT_EQ(status_of(run), 0) << run.out << run.err;
                    // An existing output longer than the input is cut to its length.
                    EXPECT_TRUE(same_bytes(bytes_of("victim.txt"), once));
                    EXPECT_TRUE(same_bytes(bytes_of("box/data.txt"), input));
                    break;
                case Outcome::made_as_typed:
                    EXPECT_EQ(status_of(run), 0) << run.out << run.err;
                    EXPECT_TRUE(same_bytes(bytes_of("box/data.enc"), once));
                    EXPECT_TRUE(same_bytes(bytes_of("box/DATA.ENC"), planted));
                    EXPECT_TRUE(same_bytes(bytes_of("box/data.txt"), input));
                    break;
                case Outcome::input_in_place:
                    EXPECT_EQ(status_of(run), 0) << run.out << run.err;
                    EXPECT_TRUE(same_bytes(bytes_of("box/data.txt"), once));
                    EXPECT_TRUE(same_bytes(bytes_of("box/data.ENC"), once));
                    EXPECT_TRUE(same_bytes(bytes_of("victim.txt"), victim));
                    break;
            }
        }
    }
}

// What any user can check: in a sticky directory of the user's own that
// others may write, another name of one of the user's own files is no
// output, since writing there would land in that file wherever it lies.
TEST(SharedDirectory, AHardLinkOfTheUsersOwnFileIsRefused) {
    const std::string input = sample_bytes(2000, 84);
    const std::string victim = sample_bytes(2500, 85);
    struct Case {
        const char* name;
        const char* linked;  // what box/data.ENC is another name of, from the scratch folder
    };
    const std::vector<Case> cases = {
        {"another name of the input", "box/data.txt"},
        {"another name of a file outside the directory", "victim.txt"},
    };
    for (const Program* program : both_programs()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(program->name + ", " + c.name);
            ScratchDir dir;
            write_file(dir / "victim.txt", victim);
            fs::create_directory(dir / "box");
            write_file(dir / "box/data.txt", input);
            fs::create_hard_link(dir / c.linked, dir / "box/data.ENC");
            fs::permissions(dir / "box", fs::perms::all | fs::perms::sticky_bit);

            const DetachedRun run =
                run_detached(program_launch(*program, dir / "box", {"data.txt"}), answers("ENC", key));

            EXPECT_EQ(status_of(run), 70) << run.out << run.err;
            EXPECT_TRUE(reported_once(run, *program, "Permission denied"));
            EXPECT_TRUE(same_bytes(read_file(dir / "box/data.txt").value_or("<missing>"), input));
            EXPECT_TRUE(same_bytes(read_file(dir / "victim.txt").value_or("<missing>"), victim));
            EXPECT_EQ(list_names(dir / "box"), (std::vector<std::string>{"data.ENC", "data.txt"}));
        }
    }
}

}  // namespace
}  // namespace faults
