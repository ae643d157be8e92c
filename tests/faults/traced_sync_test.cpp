// The wait for the disk, seen from outside by strace, as any user may
// trace a child of their own: the output is synced after its last write
// and before the timing line (in place, with the record of the pass kept
// and synced before the data, and removed after it), a sync that fails
// fails the run, and a sync held up is counted in the timing line.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <regex>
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

bool is_sync(const TracedEvent& event) { return event.call == "fdatasync" || event.call == "fsync"; }

// The end of a call that succeeded.
bool done(const TracedEvent& event) { return !event.begins && event.result >= 0; }

// The output: the one file written at an offset (the sanitizers write to
// pipes of their own), or, in place, the one that takes the most bytes;
// the other is the record's file beside it.
int output_of(const std::vector<TracedEvent>& events) {
    std::map<int, long> written;
    for (const TracedEvent& e : events) {
        if (done(e) && offset_writes.contains(e.call)) written[e.fd] += e.result;
    }
    int output_fd = -1;
    for (const auto& [fd, bytes] : written) {
        if (output_fd < 0 || bytes > written[output_fd]) output_fd = fd;
    }
    return output_fd;
}

std::optional<std::size_t> first_where(const std::vector<TracedEvent>& events, std::size_t from,
                                       const std::function<bool(const TracedEvent&)>& wanted) {
    for (std::size_t i = from; i < events.size(); ++i) {
        if (wanted(events[i])) return i;
    }
    return std::nullopt;
}

// Where the output's sync stands among the calls of a run with no
// terminal: done after the last write to the output, and before the first
// write to standard output, which gets the final rows and the timing line
// at the end. Another file is written at an offset only in place.
::testing::AssertionResult synced_before_the_timing_line(const std::vector<TracedEvent>& events, Target target) {
    const int output_fd = output_of(events);
    std::optional<std::size_t> last_write;
    std::set<int> written_at_offset;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (!done(events[i]) || !write_calls.contains(events[i].call)) continue;
        if (events[i].fd == output_fd) last_write = i;
        if (offset_writes.contains(events[i].call)) written_at_offset.insert(events[i].fd);
    }
    if (!last_write) return ::testing::AssertionFailure() << "no write to the output";
    if (target != Target::in_place && written_at_offset.size() > 1)
        return ::testing::AssertionFailure() << "writes at an offset to " << written_at_offset.size() << " files";
    const std::optional<std::size_t> synced = first_where(
        events, *last_write + 1, [&](const TracedEvent& e) { return done(e) && is_sync(e) && e.fd == output_fd; });
    const std::optional<std::size_t> first_out = first_where(
        events, 0, [](const TracedEvent& e) { return e.begins && write_calls.contains(e.call) && e.fd == 1; });
    if (!synced)
        return ::testing::AssertionFailure() << "descriptor " << output_fd << " is not synced after its last write";
    if (!first_out) return ::testing::AssertionFailure() << "nothing written to standard output";
    if (*first_out < *synced)
        return ::testing::AssertionFailure() << "standard output is written before the output is synced";
    return ::testing::AssertionSuccess();
}

// In place, the record of the pass around its data: kept (the file's
// attribute set, or the file beside it written) and synced before the
// first write to the file; removed only after the file's last sync, and
// that removal synced before the timing line.
::testing::AssertionResult recorded_around_the_data(const std::vector<TracedEvent>& events) {
    const int output_fd = output_of(events);
    const std::optional<std::size_t> first_data = first_where(events, 0, [&](const TracedEvent& e) {
        return done(e) && offset_writes.contains(e.call) && e.fd == output_fd;
    });
    if (!first_data) return ::testing::AssertionFailure() << "no write to the file";
    std::optional<std::size_t> kept;
    for (std::size_t i = 0; i < *first_data; ++i) {
        const TracedEvent& e = events[i];
        if (done(e) && (e.call == "fsetxattr" || (offset_writes.contains(e.call) && e.fd != output_fd))) kept = i;
    }
    if (!kept) return ::testing::AssertionFailure() << "no record is kept before the first write to the file";
    const int record_fd = events[*kept].fd;
    const std::optional<std::size_t> kept_synced = first_where(
        events, *kept + 1, [&](const TracedEvent& e) { return done(e) && is_sync(e) && e.fd == record_fd; });
    if (!kept_synced || *kept_synced > *first_data)
        return ::testing::AssertionFailure() << "the record is not synced before the first write to the file";
    std::optional<std::size_t> last_sync;
    std::optional<std::size_t> removed;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const TracedEvent& e = events[i];
        if (done(e) && is_sync(e) && e.fd == output_fd && e.call == "fdatasync") last_sync = i;
        if (done(e) && (e.call == "fremovexattr" || e.call == "unlinkat")) removed = i;
    }
    if (!removed) return ::testing::AssertionFailure() << "the record is not removed";
    if (!last_sync || *removed < *last_sync)
        return ::testing::AssertionFailure() << "the record is removed before the file's last sync";
    const int removed_from = events[*removed].fd;
    const std::optional<std::size_t> removal_synced = first_where(
        events, *removed + 1, [&](const TracedEvent& e) { return done(e) && is_sync(e) && e.fd == removed_from; });
    const std::optional<std::size_t> first_out = first_where(
        events, 0, [](const TracedEvent& e) { return e.begins && write_calls.contains(e.call) && e.fd == 1; });
    if (!removal_synced || !first_out || *first_out < *removal_synced)
        return ::testing::AssertionFailure() << "the record's removal is not synced before the timing line";
    return ::testing::AssertionSuccess();
}

TEST(TracedSync, TheOutputIsSyncedAfterItsLastWriteAndBeforeTheTimingLine) {
    if (!strace_allowed()) GTEST_SKIP() << no_strace();
    for_each_traced_pass(43, [](const std::vector<TracedEvent>& events, Target target, const std::string& log) {
        EXPECT_TRUE(synced_before_the_timing_line(events, target)) << log;
        if (target == Target::in_place) {
            EXPECT_TRUE(recorded_around_the_data(events)) << log;
        }
    });
}

TEST(TracedSync, AFailedWritebackFailsTheRun) {
    if (!strace_allowed()) GTEST_SKIP() << no_strace();
    struct Case {
        const char* name;
        std::size_t size;
        const char* injection;
        int number;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"the sync after the last write: EIO", 3000, "fdatasync:error=EIO", 57, "Device I/O error"},
        {"the sync after the last write: no room", 3000, "fdatasync:error=ENOSPC", 61, "Disk full"},
        // The writeback behind the writer, a window at a time.
        {"writeback during the pass: EIO", std::size_t{20} << 20, "sync_file_range:error=EIO", 57, "Device I/O error"},
    };
    for (const Case& c : cases) {
        const std::string input = sample_bytes(c.size, 45);
        for (const TargetCase& t : all_targets()) {
            SCOPED_TRACE(std::string(c.name) + ", " + t.name);
            ScratchDir dir;
            const Prepared prepared = prepare(dir, t.target, input, sample_bytes(c.size + 5000, 46));
            const std::string call = std::string(c.injection).substr(0, std::string(c.injection).find(':'));
            const std::vector<std::string> options = {
                "-o", "/dev/null", "-e", "trace=" + call, "-e", std::string("inject=") + c.injection};
            const DetachedRun run = run_detached(traced_everywhere(korvalt(), dir.path(), options, {"data.txt"}),
                                                 answers(prepared.extension, key), 30s);
            EXPECT_EQ(status_of(run), c.number) << run.out << run.err;
            EXPECT_TRUE(reported_once(run, korvalt(), c.text));
            EXPECT_EQ(run.out.find("It took"), std::string::npos) << run.out;
            if (t.target != Target::in_place) {
                EXPECT_TRUE(same_bytes(read_file(dir / "data.txt").value_or(""), input));
            }
            // In place, a failure keeps the pass's record, for the next run
            // to finish or undo the pass: beside the file where its
            // attribute has no room.
            std::vector<std::string> names = list_names(dir.path());
            if (t.target == Target::in_place) std::erase(names, "data.txt.korv-record");
            EXPECT_EQ(names, prepared.names_after);
        }
    }
}

TEST(TracedSync, TheWaitForTheDiskIsCountedInTheTimingLine) {
    if (!strace_allowed()) GTEST_SKIP() << no_strace();
    // Every fdatasync is held for two seconds and a half: the programs
    // sync their output once, after its last write.
    const std::vector<std::string> options = {
        "-o", "/dev/null", "-e", "trace=fdatasync", "-e", "inject=fdatasync:delay_enter=2500000"};
    const std::string input = sample_bytes(3000, 41);
    for (const TargetCase& t : all_targets()) {
        SCOPED_TRACE(t.name);
        ScratchDir dir;
        const Prepared prepared = prepare(dir, t.target, input, sample_bytes(5000, 42));
        const DetachedRun run = run_detached(traced_everywhere(korvalt(), dir.path(), options, {"data.txt"}),
                                             answers(prepared.extension, key), 30s);
        ASSERT_EQ(status_of(run), 0) << run.out << run.err;
        std::smatch figure;
        ASSERT_TRUE(std::regex_search(run.out, figure, std::regex("It took ([0-9]+) seconds\\.\n$"))) << run.out;
        const long seconds = std::stol(figure[1]);
        EXPECT_GE(seconds, 2) << "the wait for the disk is not counted\n" << run.out;
        EXPECT_LE(seconds, run.seconds) << "longer than the whole run\n" << run.out;
        EXPECT_TRUE(same_bytes(read_file(dir / prepared.output_name).value_or(""), transformed(input, key, true)));
    }
}

}  // namespace
}  // namespace faults
