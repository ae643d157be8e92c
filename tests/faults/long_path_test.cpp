// A name longer than the system takes in one path (PATH_MAX, 4096 bytes
// with its terminating NUL): the programs open a name one component at a
// time, which no single call sees whole, so they must refuse it as a plain
// open would, with "Bad file name", and make nothing at its end.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "fault_runs.hpp"

namespace faults {
namespace {

// Folders under `top` whose names, joined with '/' and followed by
// "/<file>", make a relative name exactly `length` characters long. Made
// one at a time from a descriptor, since the whole name is too long for
// mkdir. Returns that name.
std::string folders_for(const std::string& top, std::size_t length, const std::string& file) {
    constexpr std::size_t folder_length = 200;
    std::string name;
    int at = ::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(at, 0) << std::strerror(errno);
    while (name.size() + file.size() < length) {
        const std::size_t left = length - name.size() - file.size() - 1;  // less this folder's slash
        const std::string folder(std::min(folder_length, left), 'd');
        EXPECT_EQ(::mkdirat(at, folder.c_str(), 0755), 0) << std::strerror(errno);
        const int inner = ::openat(at, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        EXPECT_GE(inner, 0) << std::strerror(errno);
        ::close(at);
        at = inner;
        name += folder + "/";
    }
    ::close(at);
    return name + file;
}

// A descriptor of the folder that holds the last component of `name`
// (relative to `top`), walked one folder at a time, as the whole name is
// too long for one call; -1 when there is none. /proc/self/fd/<it> is a
// short name of that folder.
int folder_of(const std::string& top, const std::string& name) {
    int at = ::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::size_t start = 0;
    for (std::size_t slash = name.find('/'); slash != std::string::npos && at >= 0; slash = name.find('/', start)) {
        const int inner = ::openat(at, name.substr(start, slash - start).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ::close(at);
        at = inner;
        start = slash + 1;
    }
    return at;
}

std::string short_name(int folder) { return "/proc/self/fd/" + std::to_string(folder); }

// What that folder holds, sorted.
std::vector<std::string> names_at_end(const std::string& top, const std::string& name) {
    const int at = folder_of(top, name);
    if (at < 0) return {"<no such folder>"};
    const std::vector<std::string> names = list_names(short_name(at));
    ::close(at);
    return names;
}

TEST(LongPath, ANameLongerThanTheSystemTakesIsABadFileName) {
    const std::string input = sample_bytes(1000, 61);
    struct Case {
        const char* name;
        std::size_t length;  // of the name typed, relative to the run's folder
        bool input_exists;
        int status;
    };
    const std::vector<Case> cases = {
        {"4,205 characters, the input missing", 4205, false, 64},
        {"4,205 characters, the input there", 4205, true, 64},
        {"PATH_MAX characters: one too many", PATH_MAX, true, 64},
        {"PATH_MAX - 1 characters: the longest a plain open takes", PATH_MAX - 1, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string name = folders_for(dir.path(), c.length, "x.txt");
        ASSERT_EQ(name.size(), c.length);
        if (c.input_exists) {
            const int at = folder_of(dir.path(), name);
            ASSERT_GE(at, 0);
            write_file(short_name(at) + "/x.txt", input);
            ::close(at);
        }
        const DetachedRun run = run_piped(korvalt(), dir.path(), {name}, answers("enc", key));

        EXPECT_EQ(status_of(run), c.status) << run.out << run.err;
        if (c.status == 64) {
            EXPECT_TRUE(reported_once(run, korvalt(), "Bad file name"));
            EXPECT_EQ(names_at_end(dir.path(), name),
                      c.input_exists ? std::vector<std::string>{"x.txt"} : std::vector<std::string>{});
        } else {
            EXPECT_EQ(names_at_end(dir.path(), name), (std::vector<std::string>{"x.enc", "x.txt"}));
        }
    }
}

}  // namespace
}  // namespace faults
