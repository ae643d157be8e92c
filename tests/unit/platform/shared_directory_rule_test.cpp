// The rules of a shared directory (sticky, and the group or everyone may
// write it) on one name, with any owners: the kernel's protected_symlinks
// and protected_regular at their strictest, whatever the machine's settings
// are, and no file written that has another name. The real users' side of
// the same rule runs in tests/faults/other_users_test.cpp, as root.
#include "platform/files.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using platform::NameInDirectory;
using platform::NameUse;

constexpr std::uint32_t directory = 0040000;  // S_IFDIR
constexpr std::uint32_t me = 1000;
constexpr std::uint32_t other = 1001;
constexpr std::uint32_t root = 0;

TEST(SharedDirectoryRule, ANameOfNeitherTheUserNorTheDirectorysOwnerIsRefused) {
    struct Case {
        const char* name;
        std::uint32_t mode;  // the directory's permission bits
        std::uint32_t directory_owner;
        std::uint32_t owner;
        std::uint64_t links;
        NameUse use;
        std::uint32_t user;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"another user's file, read in /tmp", 01777, root, other, 1, NameUse::read, me, true},
        {"another user's file, written in /tmp", 01777, root, other, 1, NameUse::write, me, true},
        {"another user's link, followed in /tmp", 01777, root, other, 1, NameUse::follow, me, true},
        {"another user's file, read in a team's folder (3770)", 03770, root, other, 1, NameUse::read, me, true},
        {"another user's file, read in a sticky folder only the group may write", 01770, me, other, 1, NameUse::read,
         me, true},
        {"another user's file, read by root", 01777, me, other, 1, NameUse::read, root, true},
        {"the user's own file, read", 01777, root, me, 1, NameUse::read, me, false},
        {"the user's own file, written", 01777, root, me, 1, NameUse::write, me, false},
        {"the directory owner's file, read", 01777, other, other, 1, NameUse::read, me, false},
        {"the directory owner's link, followed", 01777, root, root, 1, NameUse::follow, me, false},
        {"the user's own file with another name, read", 01777, root, me, 2, NameUse::read, me, false},
        {"the user's own file with another name, written", 01777, root, me, 2, NameUse::write, me, true},
        {"the directory owner's file with another name, written", 01777, other, other, 3, NameUse::write, me, true},
        {"another user's file in a folder that is not sticky", 0777, root, other, 2, NameUse::write, me, false},
        {"another user's file in a sticky folder nobody else may write", 01755, me, other, 1, NameUse::read, me, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NameInDirectory name{directory | c.mode, c.directory_owner, c.owner, c.links};
        EXPECT_EQ(platform::shared_directory_refuses(name, c.use, c.user), c.refused);
    }
}

}  // namespace
