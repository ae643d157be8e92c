// Programs under strace with a fault injected into one file's calls.
#include "support/traced.hpp"

#include <filesystem>

namespace test_support {

bool ptrace_allowed() {
    if (!std::filesystem::exists(strace_path)) return false;
    const DetachedRun run = run_detached(command_launch({strace_path, "-qq", "-o", "/dev/null", "/bin/true"}), "");
    return run.status == exited_with(0);
}

Launch traced_launch(const Program& program, const std::string& directory, const std::string& traced_path,
                     const std::string& injection, std::vector<std::string> args) {
    const std::string syscall = injection.substr(0, injection.find(':'));
    std::vector<std::string> command = {strace_path, "-f", "-qq", "-o", "/dev/null", "-P", traced_path,
                                        "-e", "trace=" + syscall, "-e", "inject=" + injection, program.path};
    command.insert(command.end(), args.begin(), args.end());
    Launch launch = command_launch(command, directory);
    // LeakSanitizer cannot work under ptrace; a sanitizer build would fail
    // every traced run at its exit.
    launch.env.push_back("ASAN_OPTIONS=detect_leaks=0");
    return launch;
}

}  // namespace test_support
