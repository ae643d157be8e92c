// In-place passes cut short at fixed points of their calls, through the
// file system of powercut_fs.cpp: a power cut that drops everything not
// synced, or keeps a random part of it, a kill that loses nothing, and a
// disk that fills. After each, from the state left: the same program in
// place with the same key leaves the whole file transformed and no record,
// the other leaves the original and no record, another key changes
// nothing, and a run to a new file writes the right bytes or refuses.
// scripts/powercut-sweep runs the same checks at random points.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "coder/progress_record.hpp"
#include "platform/record_store.hpp"
#include "support/programs.hpp"
#include "support/scratch.hpp"

extern char** environ;

namespace {

using test_support::Program;
using namespace std::chrono_literals;

// Why the bed cannot run here, or nothing.
std::optional<std::string> bed_unavailable() {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) return "needs /dev/fuse open to this user for reading and writing";
    if (::access("/usr/bin/fusermount3", X_OK) != 0 && ::access("/bin/fusermount3", X_OK) != 0)
        return "needs fusermount3 (fuse3)";
    return std::nullopt;
}

int spawn_and_wait(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {}
    return status;
}

// powercut_fs mounted on a folder of a scratch directory, unmounted when
// it goes.
class Bed {
public:
    // `attribute_room`: the bytes a file's extended attributes may take.
    Bed(const std::string& mount, std::size_t attribute_room) : mount_(mount) {
        ::mkdir(mount.c_str(), 0700);
        std::vector<std::string> command = {POWERCUT_FS_PATH, mount, "--xattr-max=" + std::to_string(attribute_room)};
        std::vector<char*> argv;
        for (std::string& word : command) argv.push_back(word.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
        const auto deadline = std::chrono::steady_clock::now() + test_support::scaled_for_wrapper(30000ms);
        while (pid_ > 0 && ::access(control().c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
    }
    ~Bed() {
        if (pid_ <= 0) return;
        (void)spawn_and_wait({"fusermount3", "-u", mount_});
        int status = 0;
        (void)::waitpid(pid_, &status, 0);
    }
    Bed(const Bed&) = delete;
    Bed& operator=(const Bed&) = delete;

    [[nodiscard]] bool mounted() const { return pid_ > 0 && ::access(control().c_str(), F_OK) == 0; }
    void command(const std::string& line) const {
        std::ofstream control_file(control());
        control_file << line << "\n";
    }
    // The calls noted since `trace`, as "KIND:INO".
    [[nodiscard]] std::vector<std::string> trace() const {
        std::ifstream control_file(control());
        std::string line;
        std::vector<std::string> calls;
        while (std::getline(control_file, line)) {
            if (!line.starts_with("trace ")) continue;
            std::istringstream words(line.substr(6));
            std::string call;
            while (words >> call) calls.push_back(call);
        }
        return calls;
    }
    [[nodiscard]] std::string path(const std::string& name) const { return mount_ + "/" + name; }

private:
    [[nodiscard]] std::string control() const { return mount_ + "/.powercut"; }
    std::string mount_;
    pid_t pid_ = -1;
};

// The file, its extended attributes and the other names in its folder.
struct Left {
    std::string bytes;
    std::map<std::string, std::string> attributes;
    std::map<std::string, std::string> others;

    // A whole record, in the attribute or a slot of the file beside: one
    // that a cut tore is none, as the programs take it (and the pass
    // writes nothing before its record is whole on the disk).
    [[nodiscard]] bool has_record() const {
        std::vector<std::vector<std::uint8_t>> candidates;
        for (const auto& [name, value] : attributes) candidates.emplace_back(value.begin(), value.end());
        for (const auto& [name, file] : others) {
            for (std::size_t at = 0; at < file.size(); at += platform::record_slot_bytes) {
                const std::string slot = file.substr(at, platform::record_slot_bytes);
                candidates.emplace_back(slot.begin(), slot.end());
            }
        }
        return coder::record::newest(candidates).has_value();
    }
};

Left left_in(const Bed& bed, const std::string& name) {
    Left left;
    const std::string path = bed.path(name);
    left.bytes = test_support::read_file(path).value_or("");
    std::string names(
        ::listxattr(path.c_str(), nullptr, 0) > 0 ? static_cast<std::size_t>(::listxattr(path.c_str(), nullptr, 0)) : 0,
        '\0');
    if (!names.empty()) names.resize(static_cast<std::size_t>(::listxattr(path.c_str(), names.data(), names.size())));
    for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
        const std::string attribute = names.c_str() + at;
        std::string value(
            static_cast<std::size_t>(std::max<ssize_t>(0, ::getxattr(path.c_str(), attribute.c_str(), nullptr, 0))),
            '\0');
        if (!value.empty()) (void)::getxattr(path.c_str(), attribute.c_str(), value.data(), value.size());
        left.attributes[attribute] = value;
    }
    const std::string folder = path.substr(0, path.rfind('/'));
    for (const std::string& other : test_support::list_names(folder)) {
        if (other != name) left.others[other] = test_support::read_file(folder + "/" + other).value_or("");
    }
    return left;
}

void restore(const Bed& bed, const std::string& name, const Left& left) {
    const std::string path = bed.path(name);
    const std::string folder = path.substr(0, path.rfind('/'));
    for (const std::string& other : test_support::list_names(folder)) {
        if (other != name) ::unlink((folder + "/" + other).c_str());
    }
    test_support::write_file(path, left.bytes);
    for (const Left& now = left_in(bed, name); const auto& [attribute, value] : now.attributes)
        ::removexattr(path.c_str(), attribute.c_str());
    for (const auto& [attribute, value] : left.attributes)
        ::setxattr(path.c_str(), attribute.c_str(), value.data(), value.size(), 0);
    for (const auto& [other, bytes] : left.others) test_support::write_file(folder + "/" + other, bytes);
    bed.command("sync");
}

std::string in_place(const std::string& key) { return "\n" + test_support::key_code(key) + "\n"; }

enum class Point : std::uint8_t { first_record_write, sector0_sync, middle_write, record_removal, last_call };

const char* point_name(Point point) {
    switch (point) {
        case Point::first_record_write:
            return "the first write of the record";
        case Point::sector0_sync:
            return "the sync of sector 0";
        case Point::middle_write:
            return "a write in the middle";
        case Point::record_removal:
            return "the removal of the record";
        case Point::last_call:
            return "the last call";
    }
    return "?";
}

// The number (from 1) of the call at `point`, from an uncut run's trace.
std::size_t call_at(Point point, const std::vector<std::string>& calls, const std::string& file_ino) {
    std::vector<std::size_t> record;
    std::vector<std::size_t> syncs;
    std::vector<std::size_t> writes;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const char kind = calls[i][0];
        const bool on_file = calls[i].substr(2) == file_ino;
        if (kind == 'X' || kind == 'Y' || !on_file) record.push_back(i + 1);
        if (kind == 'D' && on_file) syncs.push_back(i + 1);
        if (kind == 'W' && on_file) writes.push_back(i + 1);
    }
    switch (point) {
        case Point::first_record_write:
            return record.empty() ? 1 : record.front();
        case Point::sector0_sync:
            return syncs.empty() ? 1 : syncs.front();
        case Point::middle_write:
            return writes.empty() ? 1 : writes[writes.size() / 2];
        case Point::record_removal:
            return record.empty() ? calls.size() : record.back();
        case Point::last_call:
            return calls.size();
    }
    return 1;
}

struct Case {
    const Program* program;
    std::size_t size;
    Point point;
    const char* mode;  // drop, keep or kill
};

// Where the record goes: the file's extended attribute (room enough), or
// the file beside it (ext4's room, one block).
enum class RecordGoes : std::uint8_t { in_attribute, beside };

class PowerCut : public testing::TestWithParam<RecordGoes> {
protected:
    void SetUp() override {
        if (const std::optional<std::string> why = bed_unavailable()) GTEST_SKIP() << *why;
        bed_.emplace(scratch_ / "bed", GetParam() == RecordGoes::in_attribute ? 65792 : 4096);
        ASSERT_TRUE(bed_->mounted()) << "powercut_fs did not mount";
    }

    // Every run from the state left keeps the bytes.
    void check_left(const Case& c, const std::string& original, const std::string& key) {
        const Program& same = *c.program;
        const Program& opposite = test_support::other(same);
        const std::string done = test_support::transformed(original, key, same.adds);
        const Left left = left_in(*bed_, name_);
        if (!left.has_record()) {
            EXPECT_TRUE(left.bytes == original || left.bytes == done)
                << "no record, and the file is neither the original nor transformed";
            return;
        }
        const std::string mount = bed_->path("");
        test_support::DetachedRun run = test_support::run_piped(same, mount, {name_}, in_place(key));
        EXPECT_EQ(run.status, test_support::exited_with(0)) << "finishing: " << run.out;
        EXPECT_TRUE(left_in(*bed_, name_).bytes == done) << "finishing left other bytes";
        EXPECT_FALSE(left_in(*bed_, name_).has_record()) << "finishing left the record";

        restore(*bed_, name_, left);
        run = test_support::run_piped(opposite, mount, {name_}, in_place(key));
        EXPECT_EQ(run.status, test_support::exited_with(0)) << "undoing: " << run.out;
        EXPECT_TRUE(left_in(*bed_, name_).bytes == original) << "undoing left other bytes";
        EXPECT_FALSE(left_in(*bed_, name_).has_record()) << "undoing left the record";

        const std::string another = test_support::sample_key(key.size() + 1);
        for (const Program* wrong : {&same, &opposite}) {
            restore(*bed_, name_, left);
            run = test_support::run_piped(*wrong, mount, {name_}, in_place(another));
            const Left after = left_in(*bed_, name_);
            // A pass that had changed nothing yet cannot tell another key:
            // its record goes, and the same program runs a whole new pass
            // with it, the other has nothing to undo.
            if (left.bytes == original && run.status == test_support::exited_with(0)) {
                const std::string whole =
                    wrong == &same ? test_support::transformed(original, another, same.adds) : original;
                EXPECT_TRUE(after.bytes == whole && !after.has_record())
                    << wrong->name << " with another key, nothing changed before";
                continue;
            }
            EXPECT_NE(run.status, test_support::exited_with(0)) << wrong->name << " with another key: " << run.out;
            EXPECT_TRUE(after.bytes == left.bytes && after.attributes == left.attributes && after.others == left.others)
                << wrong->name << " with another key changed the file or its record";
        }

        restore(*bed_, name_, left);
        run = test_support::run_piped(same, mount, {name_}, "NEW\n" + test_support::key_code(key) + "\n");
        const std::optional<std::string> written = test_support::read_file(bed_->path("case.NEW"));
        if (run.status == test_support::exited_with(0)) {
            EXPECT_TRUE(written == done) << "a run to a new file wrote wrong bytes";
        }
        ::unlink(bed_->path("case.NEW").c_str());
        EXPECT_TRUE(left_in(*bed_, name_).bytes == left.bytes) << "a run to a new file changed the interrupted file";
    }

    void cut(const Case& c) {
        const std::string original = test_support::sample_bytes(c.size, static_cast<std::uint32_t>(c.size));
        const std::string key = test_support::sample_key(13);
        const std::string path = bed_->path(name_);
        const std::string mount = bed_->path("");

        restore(*bed_, name_, Left{original, {}, {}});
        bed_->command("trace");
        test_support::DetachedRun uncut = test_support::run_piped(*c.program, mount, {name_}, in_place(key));
        ASSERT_EQ(uncut.status, test_support::exited_with(0)) << uncut.out;
        const std::vector<std::string> calls = bed_->trace();
        ASSERT_FALSE(calls.empty());
        EXPECT_FALSE(left_in(*bed_, name_).has_record()) << "a whole pass left its record";

        test_support::write_file(path, original);
        bed_->command("sync");
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        const std::size_t at = call_at(c.point, calls, std::to_string(info.st_ino));
        SCOPED_TRACE(testing::Message() << "cut at call " << at << " of " << calls.size() << " (" << calls[at - 1]
                                        << ")");
        bed_->command("arm " + std::to_string(at) + " " + c.mode + " 7");
        const test_support::DetachedRun cut_run = test_support::run_piped(*c.program, mount, {name_}, in_place(key));
        bed_->command("disarm");
        EXPECT_EQ(cut_run.status, test_support::killed_by(SIGKILL));
        check_left(c, original, key);
    }

    test_support::ScratchDir scratch_;
    std::optional<Bed> bed_;
    std::string name_ = "case.dat";
};

TEST_P(PowerCut, AtFixedCallsNoByteIsLost) {
    const std::vector<Case> cases = {
        {&test_support::korvalt(), 1, Point::first_record_write, "drop"},
        {&test_support::korvund(), 1, Point::last_call, "keep"},
        {&test_support::korvalt(), 3 * 4096 + 5, Point::sector0_sync, "drop"},
        {&test_support::korvund(), 3 * 4096 + 5, Point::middle_write, "keep"},
        {&test_support::korvalt(), 3 * 4096 + 5, Point::record_removal, "keep"},
        {&test_support::korvalt(), (1U << 20) + 1, Point::middle_write, "kill"},
        {&test_support::korvalt(), (2U << 20) + 1, Point::middle_write, "keep"},
        // Past a window (512 MiB in the programs) only the sweep and the
        // pass's unit cases go, with small windows.
        {&test_support::korvund(), (3U << 20) + 77, Point::record_removal, "drop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.program->name << ", " << c.size << " bytes, cut (" << c.mode << ") at "
                                        << point_name(c.point));
        cut(c);
    }
}

// "Disk full" in the middle ends the pass with its report; the record
// stays and the next run settles it.
TEST_P(PowerCut, ADiskThatFillsInTheMiddleLosesNothing) {
    const std::string original = test_support::sample_bytes(5 * 4096 + 3, 11);
    const std::string key = test_support::sample_key(7);
    restore(*bed_, name_, Left{original, {}, {}});
    bed_->command("full 9000");
    const test_support::DetachedRun run =
        test_support::run_piped(test_support::korvalt(), bed_->path(""), {name_}, in_place(key));
    bed_->command("full -1");
    EXPECT_EQ(run.status, test_support::exited_with(61)) << run.out;
    check_left({&test_support::korvalt(), original.size(), Point::middle_write, "full"}, original, key);
}

INSTANTIATE_TEST_SUITE_P(RecordPlaces, PowerCut, testing::Values(RecordGoes::in_attribute, RecordGoes::beside),
                         [](const testing::TestParamInfo<RecordGoes>& place) {
                             return place.param == RecordGoes::in_attribute ? "InAttribute" : "Beside";
                         });

}  // namespace
