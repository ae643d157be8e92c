// Programs under strace with a fault injected into one file's calls.
#include "support/traced.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace test_support {

namespace {

// -P finds the file a call works on through /proc/<pid>/fd, which the
// kernel closes to a tracer without CAP_SYS_PTRACE once the program is
// not dumpable, as it is from its key prompt on.
bool may_look_into_processes_not_dumpable() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("CapEff:", 0) != 0) continue;
        const std::uint64_t effective = std::stoull(line.substr(7), nullptr, 16);
        constexpr int cap_sys_ptrace = 19;
        return (effective >> cap_sys_ptrace & 1u) != 0;
    }
    return false;
}

bool strace_runs() {
    const DetachedRun run = run_detached(command_launch({strace_path, "-qq", "-o", "/dev/null", "/bin/true"}), "");
    return run.status == exited_with(0);
}

}  // namespace

bool ptrace_allowed() {
    return std::filesystem::exists(strace_path) && may_look_into_processes_not_dumpable() && strace_runs();
}

std::string no_ptrace() {
    if (!std::filesystem::exists(strace_path)) return "strace is not installed (" + strace_path + ")";
    if (!may_look_into_processes_not_dumpable()) {
        return "strace follows the program's files after it has made itself not dumpable, which takes CAP_SYS_PTRACE "
               "(root)";
    }
    if (!strace_runs()) return "ptrace is not permitted here: strace cannot trace /bin/true";
    return "strace can trace here";
}

bool strace_allowed() { return std::filesystem::exists(strace_path) && strace_runs(); }

std::string no_strace() {
    if (!std::filesystem::exists(strace_path)) return "strace is not installed (" + strace_path + ")";
    if (!strace_runs()) return "ptrace is not permitted here: strace cannot trace /bin/true";
    return "strace can trace here";
}

namespace {

// LeakSanitizer cannot work under ptrace; a sanitizer build would fail
// every traced run at its exit.
void without_leak_checks(Launch& launch) { launch.env.push_back("ASAN_OPTIONS=detect_leaks=0"); }

}  // namespace

Launch traced_everywhere(const Program& program, const std::string& directory, const std::vector<std::string>& options,
                         std::vector<std::string> args) {
    std::vector<std::string> command = {strace_path, "-f", "-qq"};
    command.insert(command.end(), options.begin(), options.end());
    command.push_back(program.path);
    command.insert(command.end(), args.begin(), args.end());
    Launch launch = command_launch(command, directory);
    without_leak_checks(launch);
    return launch;
}

Launch traced_launch(const Program& program, const std::string& directory, const std::string& traced_path,
                     const std::string& injection, std::vector<std::string> args) {
    const std::string syscall = injection.substr(0, injection.find(':'));
    std::vector<std::string> command = {
        strace_path,           "-f",        "-qq", "-o", "/dev/null", "-P", traced_path, "-e", "trace=" + syscall, "-e",
        "inject=" + injection, program.path};
    command.insert(command.end(), args.begin(), args.end());
    Launch launch = command_launch(command, directory);
    without_leak_checks(launch);
    return launch;
}

}  // namespace test_support
