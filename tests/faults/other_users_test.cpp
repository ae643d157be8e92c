// Two real users on one machine: a victim runs the programs and an
// attacker, who may write the shared directories, plants names there
// beforehand. The kernel's own protections (protected_symlinks,
// protected_regular, protected_hardlinks) are off while a case runs, so
// only the programs' own rules stand between them; every case then leaves
// the victim's files byte for byte as they were, and the files the run may
// make are the victim's. Switching users and the protections needs root;
// elsewhere the test skips.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fault_runs.hpp"

namespace faults {
namespace {

namespace fs = std::filesystem;

const std::string setpriv = "/usr/bin/setpriv";

// Numbers no account on the machine needs: the kernel takes any.
constexpr uid_t victim = 61001;
constexpr uid_t attacker = 61002;
constexpr gid_t team = 61003;  // both belong to it

// The kernel's protections, switched off for as long as the object lives
// and then put back as they were, also when the case fails. Other test runs
// on the machine take the same lock, so that no two of them interleave
// their saving and restoring.
class KernelProtectionsOff {
public:
    KernelProtectionsOff() {
        lock_fd_ = ::open("/tmp/korv-kernel-protections.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (lock_fd_ < 0 || ::flock(lock_fd_, LOCK_EX) != 0) {
            problem_ = std::string("no lock for the protections: ") + std::strerror(errno);
            return;
        }
        for (const char* name : names) {
            const std::string path = std::string("/proc/sys/fs/") + name;
            const std::optional<std::string> value = read_file(path);
            if (!value) {
                problem_ = "cannot read " + path;
                return;
            }
            saved_.emplace_back(path, *value);
            if (!set(path, "0\n")) {
                problem_ = "cannot write " + path + ": " + std::strerror(errno);
                return;
            }
        }
    }
    ~KernelProtectionsOff() {
        for (const auto& [path, value] : saved_) {
            if (!set(path, value)) ADD_FAILURE() << "could not put " << path << " back to " << value;
        }
        if (lock_fd_ >= 0) ::close(lock_fd_);  // lets the lock go
    }
    KernelProtectionsOff(const KernelProtectionsOff&) = delete;
    KernelProtectionsOff& operator=(const KernelProtectionsOff&) = delete;
    // Empty when all three are off.
    const std::string& problem() const { return problem_; }

private:
    static constexpr const char* names[] = {"protected_symlinks", "protected_regular", "protected_hardlinks"};

    static bool set(const std::string& path, const std::string& value) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool written = ::write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
        ::close(fd);
        return written;
    }

    int lock_fd_ = -1;
    std::vector<std::pair<std::string, std::string>> saved_;
    std::string problem_;
};

// Runs `body` in a child process as `user`, member of the team; true when
// it returned 0.
bool as_user(uid_t user, const std::function<void()>& body) {
    const pid_t pid = run_in_child([&]() -> int {
        const gid_t groups[] = {team};
        if (::setgroups(1, groups) != 0 || ::setresgid(user, user, user) != 0 || ::setresuid(user, user, user) != 0)
            return 126;
        ::umask(022);
        body();
        return 0;
    });
    const int status = pid < 0 ? -1 : wait_for_child(pid);
    return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void check(bool done, const std::string& what) {
    if (!done) throw std::runtime_error(what + ": " + std::strerror(errno));
}

void make_link(const std::string& target, const std::string& path) {
    check(::symlink(target.c_str(), path.c_str()) == 0, "symlink " + path);
}
void make_hard_link(const std::string& target, const std::string& path) {
    check(::link(target.c_str(), path.c_str()) == 0, "link " + path);
}
void make_directory(const std::string& path) { check(::mkdir(path.c_str(), 0755) == 0, "mkdir " + path); }
void make_file(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
    write_file(path, bytes);
    check(::chmod(path.c_str(), mode) == 0, "chmod " + path);
}

// What stands at each name under a directory, links not followed: the
// kind, the owner and, for a file, its bytes.
std::map<std::string, std::string> snapshot(const std::string& top) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) != 0) continue;
        const std::string owner = " owner " + std::to_string(info.st_uid) + ": ";
        const std::string name = entry.path().lexically_relative(top).string();
        if (S_ISREG(info.st_mode)) {
            out[name] = "file" + owner + read_file(entry.path()).value_or("<unreadable>");
        } else if (S_ISLNK(info.st_mode)) {
            out[name] = "link" + owner + fs::read_symlink(entry.path()).string();
        } else {
            out[name] = (S_ISDIR(info.st_mode) ? "directory" : "other") + owner;
        }
    }
    return out;
}

// A short form of what a snapshot holds at a name, for a failure message.
std::string shortly(const std::map<std::string, std::string>& names, const std::string& name) {
    const auto found = names.find(name);
    if (found == names.end()) return "nothing";
    const std::string& what = found->second;
    const std::size_t colon = what.find(": ");
    return what.substr(0, colon) + ", " + std::to_string(what.size() - colon - 2) + " bytes";
}

// The names where two snapshots differ, one line each.
std::string differences(const std::map<std::string, std::string>& seen,
                        const std::map<std::string, std::string>& expected) {
    std::map<std::string, bool> names;
    for (const auto& [name, what] : seen) names[name] = true;
    for (const auto& [name, what] : expected) names[name] = true;
    std::string out;
    for (const auto& [name, unused] : names) {
        const auto a = seen.find(name);
        const auto b = expected.find(name);
        if (a != seen.end() && b != expected.end() && a->second == b->second) continue;
        out += name + ": " + shortly(seen, name) + " where " + shortly(expected, name) + " was expected\n";
    }
    return out;
}

std::string victims_file(const std::string& bytes) { return "file owner " + std::to_string(victim) + ": " + bytes; }

// The layout every case starts from, under the scratch directory:
// home/ is the victim's, with precious.txt in it; shared/ is a sticky
// directory everyone may write (as /tmp); team/ a sticky one that the
// team may write (a drop folder, mode 3770).
struct Layout {
    std::string top;
    std::string home() const { return top + "/home"; }
    std::string shared() const { return top + "/shared"; }
    std::string team() const { return top + "/team"; }
    std::string precious() const { return home() + "/precious.txt"; }
};

// What the run may leave changed: a name and the victim's file it holds.
enum class Holds { nothing_yet, transformed_input };
struct Change {
    const char* name;  // under the layout's top
    Holds holds;
};

struct Case {
    const char* name;
    std::function<void(const Layout&)> victim_lays_out;
    std::function<void(const Layout&)> attacker_plants;
    const char* typed;      // the command line, relative to the layout's top
    const char* extension;  // the answer; empty: the default
    int status;
    std::vector<Change> changes;  // nothing else may change
};

TEST(OtherUsers, ANameLeadsOnlyWhereTheUserPointedIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "switching users and the kernel's protections needs root";
    if (::access(setpriv.c_str(), X_OK) != 0) GTEST_SKIP() << setpriv << " is missing";
    const std::string input = sample_bytes(2000, 91);
    const std::string precious = sample_bytes(2500, 92);
    const std::string theirs = sample_bytes(3000, 93);
    const auto input_at = [&](const char* name) {
        return [&, name](const Layout& at) { make_file(at.top + "/" + name, input); };
    };
    const auto nothing = [](const Layout&) {};
    const std::vector<Case> cases = {
        // A lookup without regard to case crosses into nothing of another user's.
        {"the victim's directory gone, the attacker's in another case",
         nothing,
         [](const Layout& at) {
             make_directory(at.shared() + "/WORK");
             make_file(at.shared() + "/WORK/data.txt", "x");
             make_link(at.precious(), at.shared() + "/WORK/data.enc");
         },
         "shared/work/data.txt",
         "enc",
         76,
         {}},
        {"a missing input, the attacker's in another case",
         nothing,
         [&](const Layout& at) { make_file(at.shared() + "/REPORT.TXT", theirs); },
         "shared/report.txt",
         "enc",
         6,
         {{"shared/report.txt", Holds::nothing_yet}, {"shared/report.enc", Holds::nothing_yet}}},
        // Every link on the way is held to the rule.
        {"the victim's link to the attacker's link",
         [&](const Layout& at) {
             make_file(at.shared() + "/mine.txt", input);
             make_link("target.enc", at.shared() + "/mine.enc");
         },
         [](const Layout& at) { make_link(at.precious(), at.shared() + "/target.enc"); },
         "shared/mine.txt",
         "enc",
         70,
         {}},
        {"the victim's link to the attacker's file",
         [&](const Layout& at) {
             make_file(at.shared() + "/mine.txt", input);
             make_link("target.enc", at.shared() + "/mine.enc");
         },
         [&](const Layout& at) { make_file(at.shared() + "/target.enc", theirs, 0666); },
         "shared/mine.txt",
         "enc",
         70,
         {}},
        {"the victim's link to a missing name makes it",
         [&](const Layout& at) {
             make_file(at.shared() + "/mine.txt", input);
             make_link("fresh.enc", at.shared() + "/mine.enc");
         },
         nothing,
         "shared/mine.txt",
         "enc",
         0,
         {{"shared/fresh.enc", Holds::transformed_input}}},
        {"the victim's own file in place",
         input_at("shared/own.txt"),
         nothing,
         "shared/own.txt",
         "",
         0,
         {{"shared/own.txt", Holds::transformed_input}}},
        // An input planted where the victim's is expected: opening the input
        // may create it, and is held to the kernel's rule for that open.
        {"the attacker's file as the input",
         nothing,
         [&](const Layout& at) { make_file(at.shared() + "/report.txt", theirs, 0666); },
         "shared/report.txt",
         "enc",
         70,
         {}},
        {"the attacker's file as the input, in place",
         nothing,
         [&](const Layout& at) { make_file(at.shared() + "/report.txt", theirs, 0666); },
         "shared/report.txt",
         "",
         70,
         {}},
        {"the attacker's file as the input in the team's folder",
         nothing,
         [&](const Layout& at) { make_file(at.team() + "/report.txt", theirs, 0666); },
         "team/report.txt",
         "enc",
         70,
         {}},
        // Hard links and directories the group shares.
        {"the attacker's hard link to the victim's file",
         input_at("shared/data.txt"),
         [](const Layout& at) { make_hard_link(at.precious(), at.shared() + "/data.enc"); },
         "shared/data.txt",
         "enc",
         70,
         {}},
        {"the attacker's link in the team's folder",
         input_at("team/data.txt"),
         [](const Layout& at) { make_link(at.precious(), at.team() + "/data.enc"); },
         "team/data.txt",
         "enc",
         70,
         {}},
        {"the attacker's file in the team's folder",
         input_at("team/data.txt"),
         [&](const Layout& at) { make_file(at.team() + "/data.enc", theirs, 0666); },
         "team/data.txt",
         "enc",
         70,
         {}},
    };
    for (const Program* program : both_programs()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(program->name + ", " + c.name);
            ScratchDir dir;
            const Layout at{dir / "files"};
            fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                            fs::perms::others_read | fs::perms::others_exec);
            fs::create_directory(dir / "bin");
            const std::string program_copy = dir / ("bin/" + program->name);
            fs::copy_file(program->path, program_copy);
            fs::create_directories(at.home());
            fs::create_directory(at.shared());
            fs::create_directory(at.team());
            ASSERT_EQ(::chown(at.home().c_str(), victim, victim), 0) << std::strerror(errno);
            ASSERT_EQ(::chown(at.team().c_str(), 0, team), 0) << std::strerror(errno);
            fs::permissions(at.shared(), fs::perms::all | fs::perms::sticky_bit);
            fs::permissions(at.team(),
                            fs::perms::owner_all | fs::perms::group_all | fs::perms::sticky_bit | fs::perms::set_gid);
            ASSERT_TRUE(as_user(victim, [&] {
                make_file(at.precious(), precious);
                c.victim_lays_out(at);
            }));

            // The window with the protections off: the planting (a hard
            // link to another user's file needs it) and the run.
            DetachedRun run;
            std::map<std::string, std::string> before;
            {
                const KernelProtectionsOff off;
                if (!off.problem().empty()) GTEST_SKIP() << off.problem();
                ASSERT_TRUE(as_user(attacker, [&] { c.attacker_plants(at); }));
                before = snapshot(at.top);
                const std::vector<std::string> command = {setpriv,
                                                          "--reuid=" + std::to_string(victim),
                                                          "--regid=" + std::to_string(victim),
                                                          "--groups=" + std::to_string(team),
                                                          program_copy,
                                                          c.typed};
                run = run_detached(command_launch(command, at.top), answers(c.extension, key));
            }

            EXPECT_EQ(status_of(run), c.status) << run.out << run.err;
            std::map<std::string, std::string> expected = before;
            for (const Change& change : c.changes) {
                expected[change.name] =
                    victims_file(change.holds == Holds::nothing_yet ? "" : transformed(input, key, program->adds));
            }
            EXPECT_EQ(differences(snapshot(at.top), expected), "");
        }
    }
}

// The attacker keeps making and removing the name the victim means to
// create, in a shared directory, while the victim runs on it: whichever
// way each run meets the name (missing, then planted before the victim's
// create), the attacker's file is never read. A run ends with 70 (the
// planted file refused) or makes the victim's own empty input (an empty
// input is "Overflow", 6).
TEST(OtherUsers, AnInputPlantedWhileTheNameIsMadeIsNeverRead) {
    if (::geteuid() != 0) GTEST_SKIP() << "switching users and the kernel's protections needs root";
    if (::access(setpriv.c_str(), X_OK) != 0) GTEST_SKIP() << setpriv << " is missing";
    const std::string theirs = sample_bytes(3000, 94);
    constexpr int runs = 200;
    ScratchDir dir;
    const Layout at{dir / "files"};
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    fs::create_directory(dir / "bin");
    const std::string program_copy = dir / "bin/korvalt";
    fs::copy_file(korvalt().path, program_copy);
    fs::create_directories(at.shared());
    fs::permissions(at.shared(), fs::perms::all | fs::perms::sticky_bit);
    const std::string planted = at.shared() + "/report.txt";
    const std::string stop = at.top + "/stop";

    const KernelProtectionsOff off;
    if (!off.problem().empty()) GTEST_SKIP() << off.problem();
    const pid_t planter = run_in_child([&]() -> int {
        const gid_t groups[] = {team};
        if (::setgroups(1, groups) != 0 || ::setresgid(attacker, attacker, attacker) != 0 ||
            ::setresuid(attacker, attacker, attacker) != 0)
            return 126;
        while (::access(stop.c_str(), F_OK) != 0) {
            const int fd = ::open(planted.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0) continue;  // the victim's own is there: wait for it to go
            const bool written = ::write(fd, theirs.data(), theirs.size()) == static_cast<ssize_t>(theirs.size());
            ::fchmod(fd, 0666);
            ::close(fd);
            if (!written) return 1;
            ::unlink(planted.c_str());
        }
        return 0;
    });
    ASSERT_GT(planter, 0);
    int refused = 0;
    int made = 0;
    for (int i = 0; i < runs; ++i) {
        SCOPED_TRACE("run " + std::to_string(i + 1));
        const std::vector<std::string> command = {setpriv,
                                                  "--reuid=" + std::to_string(victim),
                                                  "--regid=" + std::to_string(victim),
                                                  "--groups=" + std::to_string(team),
                                                  program_copy,
                                                  "shared/report.txt"};
        const DetachedRun run = run_detached(command_launch(command, at.top), answers("enc", key));
        const int status = status_of(run);
        EXPECT_TRUE(status == 70 || status == 6) << run.out << run.err;
        const std::string output = at.shared() + "/report.enc";
        if (const auto written = read_file(output)) {
            EXPECT_EQ(*written, "") << "the attacker's file was read";
            fs::remove(output);
        }
        struct stat info {};
        if (::lstat(planted.c_str(), &info) == 0 && info.st_uid == victim) {
            ++made;
            fs::remove(planted);
        } else if (status == 70) {
            ++refused;
        }
    }
    write_file(stop, "");
    EXPECT_EQ(wait_for_child(planter), 0);
    // The race is the machine's: said when one way never came.
    if (refused == 0 || made == 0)
        GTEST_SKIP() << "in " << runs << " runs, " << refused << " met the planted file and " << made
                     << " made the name";
}

}  // namespace
}  // namespace faults
