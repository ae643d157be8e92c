// Two runs on one file: the pass holds a shared lock on what it reads and
// an exclusive one on what it writes, so a second run that would write a
// file being read or written, or read a file being written, ends with
// "Permission denied" before it writes anything, instead of encoding part
// of a file twice.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fault_runs.hpp"
#include "support/traced.hpp"

namespace faults {
namespace {

// A lock that this test process holds, as another run would.
class HeldLock {
public:
    HeldLock(const std::string& path, int operation) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        locked_ = fd_ >= 0 && ::flock(fd_, operation | LOCK_NB) == 0;
    }
    ~HeldLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    bool locked() const { return locked_; }

private:
    int fd_;
    bool locked_ = false;
};

TEST(Locks, ARunMeetingAHeldLockChangesNothing) {
    const std::string input = sample_bytes(4000, 91);
    const std::string former = sample_bytes(5000, 92);
    struct Case {
        const char* name;
        Target target;
        const char* locked_name;  // held by the test
        int operation;            // LOCK_SH as a reader, LOCK_EX as a writer
        int status;
    };
    const std::vector<Case> cases = {
        {"in place while another run reads the file", Target::in_place, "data.txt", LOCK_SH, 70},
        {"in place while another run writes the file", Target::in_place, "data.txt", LOCK_EX, 70},
        {"reading a file another run writes", Target::fresh, "data.txt", LOCK_EX, 70},
        {"writing an output another run writes", Target::over_longer, "data.ENC", LOCK_EX, 70},
        {"writing an output another run reads", Target::over_longer, "data.ENC", LOCK_SH, 70},
        {"reading a file another run reads too", Target::fresh, "data.txt", LOCK_SH, 0},
    };
    for (const Program* program : both_programs()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(program->name + ", " + c.name);
            ScratchDir dir;
            const Prepared prepared = prepare(dir, c.target, input, former);
            const HeldLock held(dir / c.locked_name, c.operation);
            ASSERT_TRUE(held.locked());

            const DetachedRun run =
                run_detached(program_launch(*program, dir.path(), {"data.txt"}), answers(prepared.extension, key));

            EXPECT_EQ(status_of(run), c.status) << run.out << run.err;
            if (c.status == 0) {
                EXPECT_TRUE(no_report(run));
                EXPECT_TRUE(same_bytes(read_file(dir / prepared.output_name).value_or(""),
                                       transformed(input, key, program->adds)));
                continue;
            }
            EXPECT_TRUE(reported_once(run, *program, "Permission denied"));
            EXPECT_TRUE(same_bytes(read_file(dir / "data.txt").value_or("<missing>"), input));
            if (c.target == Target::over_longer) {
                EXPECT_TRUE(same_bytes(read_file(dir / "data.ENC").value_or("<missing>"), former));
            }
            // Refused at the input: no output made.
            const std::vector<std::string> names =
                c.target == Target::fresh ? std::vector<std::string>{"data.txt"} : prepared.names_after;
            EXPECT_EQ(list_names(dir.path()), names);
        }
    }
}

// ---------------------------------------------------------------- two real runs

// The first run stops (SIGSTOP, injected by strace) as it enters its first
// read of the input: both its files are open and locked, nothing written.
Launch stopping_at_first_read(const Program& program, const ScratchDir& dir) {
    return traced_launch(program, dir.path(), dir / "data.txt", "pread64:signal=SIGSTOP:when=1", {"data.txt"});
}

// The pid holding an exclusive flock on `path`, as /proc/locks lists it.
std::optional<pid_t> writer_of(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    char file_id[64];
    std::snprintf(file_id, sizeof file_id, "%02x:%02x:%lu", ::major(info.st_dev), ::minor(info.st_dev),
                  static_cast<unsigned long>(info.st_ino));
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, kind, advisory, access, pid, id;
        fields >> number >> kind >> advisory >> access >> pid >> id;
        if (kind == "FLOCK" && access == "WRITE" && id == file_id) return static_cast<pid_t>(std::stol(pid));
    }
    return std::nullopt;
}

bool is_stopped(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("State:", 0) != 0) continue;
        // "State:\tT (stopped)", or "t (tracing stop)" while strace holds it.
        const auto code = line.find_first_not_of(" \t", 6);
        return code != std::string::npos && (line[code] == 'T' || line[code] == 't');
    }
    return false;
}

// Polls until `pid` of the first run holds the lock and is stopped.
std::optional<pid_t> stopped_writer_of(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + scaled_for_wrapper(std::chrono::milliseconds{20000});
    while (std::chrono::steady_clock::now() < deadline) {
        if (const auto pid = writer_of(path); pid && is_stopped(*pid)) return pid;
        ::poll(nullptr, 0, 2);
    }
    return std::nullopt;
}

TEST(Locks, TwoRunsStartedTogetherEncodeTheFileOnce) {
    if (!ptrace_allowed()) GTEST_SKIP() << no_ptrace();
    const std::string input = sample_bytes(3 * block_bytes + 100, 93);
    struct Case {
        const char* name;
        const char* first_extension;  // empty: in place
        const char* second_extension;
        const char* written;  // the file the first run writes
    };
    const std::vector<Case> cases = {
        {"both in place", "", "", "data.txt"},
        {"both to the same output", "ENC", "ENC", "data.ENC"},
        {"in place while the other reads it", "ENC", "", "data.ENC"},
        {"reading it while the other works in place", "", "ENC", "data.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        write_file(dir / "data.txt", input);

        DetachedRun first;
        std::thread first_run([&] {
            first =
                run_detached(stopping_at_first_read(korvalt(), dir), answers(c.first_extension, key), default_timeout);
        });
        const std::optional<pid_t> stopped = stopped_writer_of(dir / c.written);
        EXPECT_TRUE(stopped.has_value()) << "the first run never held its lock stopped";

        const DetachedRun second =
            run_detached(program_launch(korvalt(), dir.path(), {"data.txt"}), answers(c.second_extension, key));
        if (stopped) ::kill(*stopped, SIGCONT);
        first_run.join();

        EXPECT_EQ(status_of(second), 70) << second.out << second.err;
        EXPECT_TRUE(reported_once(second, korvalt(), "Permission denied"));
        EXPECT_EQ(status_of(first), 0) << first.out << first.err;
        const std::string once = transformed(input, key, true);
        const bool in_place = std::string(c.first_extension).empty();
        EXPECT_TRUE(same_bytes(read_file(dir / (in_place ? "data.txt" : "data.ENC")).value_or(""), once));
        if (!in_place) {
            EXPECT_TRUE(same_bytes(read_file(dir / "data.txt").value_or(""), input));
        }
    }
}

}  // namespace
}  // namespace faults
