// The create of a new output, raced: strace holds the run at the open
// that creates the output's name, and the test plants the name meanwhile,
// as another program could. The create must fail rather than open what
// was planted, and a second look must judge the planted name as any
// existing one: here a hard link, in a sticky directory of the user's own,
// to a file of the user's elsewhere, which is refused. Any user may run
// it: strace traces a child of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fault_runs.hpp"
#include "support/strace_log.hpp"
#include "support/traced.hpp"

namespace faults {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How many openat calls a log shows begun.
int opens_begun(const std::vector<TracedEvent>& events) {
    int count = 0;
    for (const TracedEvent& e : events) count += e.begins && e.call == "openat" ? 1 : 0;
    return count;
}

// The number, from 1, of the first openat of a log that creates a file.
std::optional<int> first_create(const std::vector<TracedEvent>& events) {
    int count = 0;
    for (const TracedEvent& e : events) {
        if (!e.begins || e.call != "openat") continue;
        ++count;
        if (e.args.find("O_CREAT") != std::string::npos) return count;
    }
    return std::nullopt;
}

TEST(CreateRace, ANamePlantedWhileTheCreateIsHeldIsNotOpened) {
    if (!strace_allowed()) GTEST_SKIP() << no_strace();
    // Both programs open their output by the same code: one is enough.
    const Program& program = korvalt();
    const std::string input = sample_bytes(2000, 91);
    const std::string victim = sample_bytes(2500, 92);
    ScratchDir dir;
    ScratchDir logs;
    write_file(dir / "victim.txt", victim);
    fs::create_directory(dir / "box");
    write_file(dir / "box/data.txt", input);
    fs::permissions(dir / "box", fs::perms::all | fs::perms::sticky_bit);

    // A run as the held one will be, to count the opens before the
    // create: the loader's and the sanitizer's opens come first.
    const DetachedRun dry =
        run_detached(traced_everywhere(program, dir / "box", {"-o", logs / "dry", "-e", "trace=openat"}, {"data.txt"}),
                     answers("ENC", key), 30s);
    ASSERT_EQ(status_of(dry), 0) << dry.out << dry.err;
    const std::optional<int> create = first_create(traced_events(read_file(logs / "dry").value_or("")));
    ASSERT_TRUE(create.has_value()) << read_file(logs / "dry").value_or("<no log>");
    fs::remove(dir / "box/data.ENC");

    // Held long enough for this test, on a loaded machine, to see the
    // create begun and plant the name; the program's own speed (a
    // sanitizer build) does not count here.
    const std::chrono::milliseconds hold = 6000ms;
    const std::string injection =
        "inject=openat:delay_enter=" + std::to_string(hold.count() * 1000) + ":when=" + std::to_string(*create);
    const Launch launch = traced_everywhere(program, dir / "box",
                                            {"-o", logs / "held", "-e", "trace=openat", "-e", injection}, {"data.txt"});
    DetachedRun run;
    std::thread runner([&] { run = run_detached(launch, answers("ENC", key), hold + 30s); });
    bool held = false;
    const auto deadline = std::chrono::steady_clock::now() + hold;
    while (!held && std::chrono::steady_clock::now() < deadline) {
        held = opens_begun(traced_events(read_file(logs / "held").value_or(""))) >= *create;
        if (!held) std::this_thread::sleep_for(10ms);
    }
    // Another name of the victim, made at once as the name is free.
    const int planted = held ? ::link((dir / "victim.txt").c_str(), (dir / "box/data.ENC").c_str()) : -1;
    const int planted_errno = errno;
    runner.join();
    ASSERT_TRUE(held) << "the create was not reached\n" << read_file(logs / "held").value_or("<no log>");
    ASSERT_EQ(planted, 0) << "the name could not be planted while the create was held: "
                          << std::strerror(planted_errno);

    EXPECT_EQ(status_of(run), 70) << run.out << run.err;
    EXPECT_TRUE(reported_once(run, program, "Permission denied"));
    EXPECT_TRUE(same_bytes(read_file(dir / "victim.txt").value_or("<missing>"), victim));
    EXPECT_TRUE(same_bytes(read_file(dir / "box/data.txt").value_or("<missing>"), input));
    EXPECT_EQ(list_names(dir / "box"), (std::vector<std::string>{"data.ENC", "data.txt"}));
}

}  // namespace
}  // namespace faults
