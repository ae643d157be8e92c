// A new output's name on the disk, seen from outside by strace: the
// folder that holds a file the run made is synced after the file's last
// write and its own sync, and before the timing line; an output that was
// there before, or the input written in place, has a name on the disk
// already and no folder is synced for it (in place, only for the record
// of the pass where it is kept in a file beside). A folder's sync that fails fails the
// run as the file's own sync does.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fault_runs.hpp"
#include "support/strace_log.hpp"
#include "support/traced.hpp"
#include "traced_pass.hpp"

namespace faults {
namespace {

using namespace std::chrono_literals;

const std::set<std::string> write_calls = {"write", "pwrite64", "writev", "pwritev", "pwritev2"};
const std::set<std::string> offset_writes = {"pwrite64", "pwritev", "pwritev2"};

// The descriptors a run opened as folders, by when: the open that gave
// each number last before `until`.
bool opened_as_folder(const std::vector<TracedEvent>& events, std::size_t until, int fd, std::string& how) {
    std::optional<std::string> opened_as;
    for (std::size_t i = 0; i < until; ++i) {
        const TracedEvent& e = events[i];
        if (!e.begins && (e.call == "openat" || e.call == "open") && e.result == fd) opened_as = e.args;
    }
    how = opened_as.value_or("never opened");
    return opened_as && opened_as->find("O_DIRECTORY") != std::string::npos;
}

// Where the folder's sync stands among the calls of a run with no
// terminal: after the last write to the output (the one file written at
// an offset) and that file's fdatasync, before the first write to
// standard output, on a descriptor opened as a directory. With
// `expect_folder_sync` false: no folder is synced.
::testing::AssertionResult folder_synced_in_order(const std::vector<TracedEvent>& events, bool expect_folder_sync) {
    int output_fd = -1;
    std::optional<std::size_t> last_write;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (!events[i].begins && offset_writes.contains(events[i].call)) {
            output_fd = events[i].fd;
            last_write = i;
        }
    }
    if (!last_write) return ::testing::AssertionFailure() << "no write to the output";
    std::optional<std::size_t> data_synced;
    std::optional<std::size_t> folder_synced;
    std::optional<std::size_t> first_out;
    int folder_fd = -1;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const TracedEvent& e = events[i];
        if (!first_out && e.begins && write_calls.contains(e.call) && e.fd == 1) first_out = i;
        if (e.begins || e.result != 0) continue;
        if (e.call == "fdatasync" && e.fd == output_fd && i > *last_write && !data_synced) data_synced = i;
        if (e.call != "fsync") continue;
        if (folder_synced) return ::testing::AssertionFailure() << "more than one fsync";
        folder_synced = i;
        folder_fd = e.fd;
    }
    if (!expect_folder_sync) {
        if (folder_synced)
            return ::testing::AssertionFailure()
                   << "descriptor " << folder_fd << " is synced, with no new name to keep";
        return ::testing::AssertionSuccess();
    }
    if (!data_synced)
        return ::testing::AssertionFailure() << "descriptor " << output_fd << " is not synced after its last write";
    if (!folder_synced) return ::testing::AssertionFailure() << "no folder is synced";
    if (*folder_synced < *data_synced)
        return ::testing::AssertionFailure() << "the folder is synced before the output's bytes";
    if (!first_out) return ::testing::AssertionFailure() << "nothing written to standard output";
    if (*first_out < *folder_synced)
        return ::testing::AssertionFailure() << "standard output is written before the folder is synced";
    std::string how;
    if (!opened_as_folder(events, *folder_synced, folder_fd, how))
        return ::testing::AssertionFailure() << "descriptor " << folder_fd << " is not a folder: " << how;
    if (how.find("O_PATH") != std::string::npos)
        return ::testing::AssertionFailure() << "descriptor " << folder_fd << " cannot be synced: " << how;
    return ::testing::AssertionSuccess();
}

// In place, the file has its name already: a folder is synced only for
// the record of the pass kept beside the file, once after that file is
// made and synced (before the first write to the pass's file) and once
// after it is removed (before the timing line).
::testing::AssertionResult folder_synced_for_the_record_alone(const std::vector<TracedEvent>& events) {
    std::optional<std::size_t> made;
    std::optional<std::size_t> removed;
    std::optional<std::size_t> first_data;
    std::optional<std::size_t> first_out;
    std::vector<std::size_t> folder_syncs;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const TracedEvent& e = events[i];
        if (!first_out && e.begins && write_calls.contains(e.call) && e.fd == 1) first_out = i;
        if (e.begins || e.result < 0) continue;
        std::string how;
        if (e.call == "openat" && e.args.find("O_CREAT") != std::string::npos) made = i;
        if (e.call == "unlinkat") removed = i;
        if (e.call == "fsync" && opened_as_folder(events, i, e.fd, how)) folder_syncs.push_back(i);
        if (made && !first_data && offset_writes.contains(e.call) && e.result > 0 && e.fd != events[*made].result) {
            first_data = i;
        }
    }
    if (made.has_value() != removed.has_value())
        return ::testing::AssertionFailure() << "the record's file is made or removed, not both";
    if (!made) {
        if (!folder_syncs.empty()) return ::testing::AssertionFailure() << "a folder is synced with no name changed";
        return ::testing::AssertionSuccess();
    }
    const auto synced_between = [&](std::size_t from, std::optional<std::size_t> to) {
        return std::ranges::any_of(folder_syncs, [&](std::size_t at) { return at > from && (!to || at < *to); });
    };
    if (!synced_between(*made, first_data))
        return ::testing::AssertionFailure() << "the folder is not synced after the record's file is made";
    // The file made whole before its name counts: synced itself first.
    const std::size_t named = *std::ranges::find_if(folder_syncs, [&](std::size_t at) { return at > *made; });
    const bool made_synced =
        std::any_of(events.begin() + static_cast<std::ptrdiff_t>(*made) + 1,
                    events.begin() + static_cast<std::ptrdiff_t>(named), [&](const TracedEvent& e) {
                        return !e.begins && e.result == 0 && e.fd == events[*made].result &&
                               (e.call == "fsync" || e.call == "fdatasync");
                    });
    if (!made_synced) return ::testing::AssertionFailure() << "the record's file is not synced before its folder";
    if (!first_out || !synced_between(*removed, first_out))
        return ::testing::AssertionFailure() << "the folder is not synced after the record's file is removed";
    if (folder_syncs.size() != 2) return ::testing::AssertionFailure() << folder_syncs.size() << " folder syncs";
    return ::testing::AssertionSuccess();
}

TEST(DirectorySync, ANewOutputsFolderIsSyncedAfterItsBytesAndBeforeTheTimingLine) {
    if (!strace_allowed()) GTEST_SKIP() << no_strace();
    for_each_traced_pass(47, [](const std::vector<TracedEvent>& events, Target target, const std::string& log) {
        if (target == Target::in_place) {
            EXPECT_TRUE(folder_synced_for_the_record_alone(events)) << log;
        } else {
            EXPECT_TRUE(folder_synced_in_order(events, target == Target::fresh)) << log;
        }
    });
}

TEST(DirectorySync, AFolderSyncThatFailsFailsTheRun) {
    if (!strace_allowed()) GTEST_SKIP() << no_strace();
    struct Case {
        const char* name;
        Target target;
        const char* injection;
        int status;
        const char* text;  // the report, for a status other than 0
    };
    const std::vector<Case> cases = {
        {"a new output, EIO", Target::fresh, "fsync:error=EIO", 57, "Device I/O error"},
        // A file system that cannot sync a folder, as one that cannot sync
        // a file: the name is handed to it.
        {"a new output, a folder that cannot be synced", Target::fresh, "fsync:error=EINVAL", 0, nullptr},
        // No folder is synced: nothing fails.
        {"an output there before, EIO", Target::over_longer, "fsync:error=EIO", 0, nullptr},
        {"in place, EIO", Target::in_place, "fsync:error=EIO", 0, nullptr},
    };
    const std::string input = sample_bytes(3000, 49);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const Prepared prepared = prepare(dir, c.target, input, sample_bytes(8000, 50));
        const std::vector<std::string> options = {"-o",          "/dev/null", "-e",
                                                  "trace=fsync", "-e",        std::string("inject=") + c.injection};
        const DetachedRun run = run_detached(traced_everywhere(korvalt(), dir.path(), options, {"data.txt"}),
                                             answers(prepared.extension, key), 30s);
        EXPECT_EQ(status_of(run), c.status) << run.out << run.err;
        if (c.status == 0) {
            EXPECT_TRUE(no_report(run));
            EXPECT_NE(run.out.find("It took"), std::string::npos) << run.out;
        } else {
            EXPECT_TRUE(reported_once(run, korvalt(), c.text));
            EXPECT_EQ(run.out.find("It took"), std::string::npos) << run.out;
        }
        // The bytes were synced before the folder: the output is whole.
        EXPECT_TRUE(same_bytes(read_file(dir / prepared.output_name).value_or(""), transformed(input, key, true)));
        if (c.target != Target::in_place) {
            EXPECT_TRUE(same_bytes(read_file(dir / "data.txt").value_or(""), input));
        }
        EXPECT_EQ(list_names(dir.path()), prepared.names_after);
    }
}

}  // namespace
}  // namespace faults
