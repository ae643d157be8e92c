// The wait for the disk, seen from outside by strace, as any user may
// trace a child of their own: the output is synced after its last write
// and before the timing line, a sync that fails fails the run, and a sync
// held up is counted in the timing line.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "fault_runs.hpp"
#include "support/strace_log.hpp"
#include "support/traced.hpp"

namespace faults {
namespace {

using namespace std::chrono_literals;

const std::set<std::string> write_calls = {"write", "pwrite64", "writev", "pwritev", "pwritev2"};

bool is_sync(const TracedEvent& event) { return event.call == "fdatasync" || event.call == "fsync"; }

// Where the output's sync stands among the calls of a run with no
// terminal: done after the last write to the output (the one file written
// at an offset: the sanitizers write to pipes of their own), and before
// the first write to standard output, which gets the final rows and the
// timing line at the end.
::testing::AssertionResult synced_before_the_timing_line(const std::vector<TracedEvent>& events) {
    int output_fd = -1;
    for (const TracedEvent& e : events) {
        if (e.call != "pwrite64" && e.call != "pwritev" && e.call != "pwritev2") continue;
        if (output_fd >= 0 && e.fd != output_fd)
            return ::testing::AssertionFailure()
                   << "writes at an offset to descriptors " << output_fd << " and " << e.fd;
        output_fd = e.fd;
    }
    std::optional<std::size_t> last_write;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (!events[i].begins && write_calls.contains(events[i].call) && events[i].fd == output_fd) last_write = i;
    }
    if (!last_write) return ::testing::AssertionFailure() << "no write to the output";
    std::optional<std::size_t> synced;
    std::optional<std::size_t> first_out;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const TracedEvent& e = events[i];
        if (i > *last_write && !synced && !e.begins && is_sync(e) && e.fd == output_fd && e.result == 0) synced = i;
        if (!first_out && e.begins && write_calls.contains(e.call) && e.fd == 1) first_out = i;
    }
    if (!synced)
        return ::testing::AssertionFailure() << "descriptor " << output_fd << " is not synced after its last write";
    if (!first_out) return ::testing::AssertionFailure() << "nothing written to standard output";
    if (*first_out < *synced)
        return ::testing::AssertionFailure() << "standard output is written before the output is synced";
    return ::testing::AssertionSuccess();
}

std::string read_log(const std::string& path) { return read_file(path).value_or("<no log>"); }

TEST(TracedSync, TheOutputIsSyncedAfterItsLastWriteAndBeforeTheTimingLine) {
    if (!strace_allowed()) GTEST_SKIP() << no_strace();
    // A few blocks, and enough for several windows of writeback behind
    // the writer.
    for (const std::size_t size : {std::size_t{3000}, std::size_t{20} << 20}) {
        const std::string input = sample_bytes(size, 43);
        for (const TargetCase& t : all_targets()) {
            SCOPED_TRACE(std::to_string(size) + " bytes, " + t.name);
            ScratchDir dir;
            ScratchDir logs;
            const Prepared prepared = prepare(dir, t.target, input, sample_bytes(size + 5000, 44));
            const std::vector<std::string> options = {
                "-o", logs / "log", "-e",
                "trace=write,pwrite64,writev,pwritev,pwritev2,fdatasync,fsync,sync_file_range"};
            const DetachedRun run = run_detached(traced_everywhere(korvalt(), dir.path(), options, {"data.txt"}),
                                                 answers(prepared.extension, key), 30s);
            ASSERT_EQ(status_of(run), 0) << run.out << run.err;
            EXPECT_TRUE(no_report(run));
            EXPECT_NE(run.out.find("It took"), std::string::npos) << run.out;
            const std::string log = read_log(logs / "log");
            EXPECT_TRUE(synced_before_the_timing_line(traced_events(log))) << log;
            EXPECT_TRUE(same_bytes(read_file(dir / prepared.output_name).value_or(""), transformed(input, key, true)));
        }
    }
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
