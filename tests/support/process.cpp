// Starting programs under test: the child's image built before fork, its
// set-up between fork and exec, and a run with no terminal that feeds its
// input and collects its output without either side blocking.
#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "support/timing_line.hpp"

extern char** environ;

namespace test_support {

namespace {

// Inherited settings that would change what the programs draw or how
// they see the terminal; a launch states its own.
constexpr std::array dropped_variables{"TERM", "LANG", "LC_ALL", "LC_CTYPE", "COLUMNS", "LINES"};

std::string_view variable_name(std::string_view assignment) { return assignment.substr(0, assignment.find('=')); }

bool is_dropped(std::string_view name, const std::vector<std::string>& additions) {
    for (const char* dropped : dropped_variables) {
        if (name == dropped) return true;
    }
    for (const auto& addition : additions) {
        if (variable_name(addition) == name) return true;
    }
    return false;
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

void make_pipe(int fds[2]) {
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
}

// KORV_E2E_WRAPPER, split on blanks: a checker such as valgrind that the
// program is started through. Its first word is looked up on PATH here,
// before fork, since the child only calls execve.
std::vector<std::string> wrapper_words() {
    std::vector<std::string> words;
    const char* value = std::getenv("KORV_E2E_WRAPPER");
    if (value == nullptr) return words;
    std::istringstream in(value);
    for (std::string word; in >> word;) words.push_back(word);
    if (words.empty() || words.front().find('/') != std::string::npos) return words;
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + words.front();
        if (::access(candidate.c_str(), X_OK) == 0) {
            words.front() = candidate;
            break;
        }
    }
    return words;
}

// How many times slower this build runs the programs than a plain one.
constexpr double build_time_factor = KORV_E2E_BUILD_TIME_FACTOR;

}  // namespace

milliseconds scaled_for_wrapper(milliseconds wait) {
    // Read once: every wait of a run stretches by the same factor.
    static const double factor = [] {
        const char* value = std::getenv("KORV_E2E_TIME_FACTOR");
        if (value == nullptr) return build_time_factor;
        char* end = nullptr;
        const double parsed = std::strtod(value, &end);
        return build_time_factor * (end != value && parsed >= 1.0 ? parsed : 1.0);
    }();
    return milliseconds{static_cast<milliseconds::rep>(static_cast<double>(wait.count()) * factor)};
}

Launch command_launch(const std::vector<std::string>& command, const std::string& directory) {
    Launch launch;
    if (!command.empty()) {
        launch.program = command.front();
        launch.args.assign(command.begin() + 1, command.end());
    }
    launch.working_directory = directory;
    return launch;
}

ExitStatus exited_with(int code) { return ExitStatus{true, code, 0}; }
ExitStatus killed_by(int signal) { return ExitStatus{false, -1, signal}; }

std::string describe(const ExitStatus& status) {
    if (status.exited) return "exit status " + std::to_string(status.code);
    return "signal " + std::to_string(status.signal);
}

void make_child_image(const Launch& launch, ChildImage& image) {
    image.argv_strings.clear();
    image.env_strings.clear();
    image.argv_strings = wrapper_words();
    image.argv_strings.push_back(launch.program);
    for (const auto& arg : launch.args) image.argv_strings.push_back(arg);
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view assignment(*entry);
        if (!is_dropped(variable_name(assignment), launch.env)) image.env_strings.emplace_back(assignment);
    }
    for (const auto& addition : launch.env) image.env_strings.push_back(addition);

    image.argv.clear();
    image.envp.clear();
    for (auto& s : image.argv_strings) image.argv.push_back(s.data());
    image.argv.push_back(nullptr);
    for (auto& s : image.env_strings) image.envp.push_back(s.data());
    image.envp.push_back(nullptr);
}

void exec_child(const Launch& launch, const ChildImage& image) {
    // Ignored signals stay ignored across exec; the test runner may have
    // ignored SIGPIPE, which would change how the program sees a closed pipe.
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    if (!launch.working_directory.empty() && ::chdir(launch.working_directory.c_str()) != 0) ::_exit(126);
    if (launch.file_size_limit) {
        rlimit limit{};
        limit.rlim_cur = *launch.file_size_limit;
        limit.rlim_max = *launch.file_size_limit;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
    }
    ::execve(image.argv[0], image.argv.data(), image.envp.data());
    ::_exit(127);
}

pid_t run_in_child(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    int status = child_threw;
    try {
        status = body();
    } catch (...) {}
    ::_exit(status);
}

int wait_for_child(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

ExitStatus decode_wait_status(int status) {
    if (WIFEXITED(status)) return exited_with(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return killed_by(WTERMSIG(status));
    return ExitStatus{};
}

void ignore_broken_pipes() {
    static const bool ignored = [] {
        ::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)ignored;
}

DetachedRun run_detached(const Launch& launch, std::string_view input, milliseconds timeout) {
    ignore_broken_pipes();
    const RunClock clock;
    ChildImage image;
    make_child_image(launch, image);

    int in[2];
    int out[2];
    int err[2];
    make_pipe(in);
    make_pipe(out);
    make_pipe(err);

    const pid_t pid = run_in_child([&]() -> int {
        // A new session has no controlling terminal: /dev/tty fails to open.
        ::setsid();
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        exec_child(launch, image);
    });
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    close_fd(in[0]);
    close_fd(out[1]);
    close_fd(err[1]);
    ::fcntl(in[1], F_SETFL, O_NONBLOCK);

    DetachedRun run;
    std::size_t written = 0;
    if (input.empty()) close_fd(in[1]);
    const auto deadline = std::chrono::steady_clock::now() + scaled_for_wrapper(timeout);
    bool timed_out = false;
    while (out[0] >= 0 || err[0] >= 0) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        std::array<pollfd, 3> fds{pollfd{out[0], POLLIN, 0}, pollfd{err[0], POLLIN, 0}, pollfd{in[1], POLLOUT, 0}};
        const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        if (in[1] >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            const ssize_t n = ::write(in[1], input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) close_fd(in[1]);
        }
        for (int i = 0; i < 2; ++i) {
            int& fd = i == 0 ? out[0] : err[0];
            std::string& sink = i == 0 ? run.out : run.err;
            if (fd < 0 || (fds[static_cast<std::size_t>(i)].revents & (POLLIN | POLLERR | POLLHUP)) == 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                sink.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close_fd(fd);
            }
        }
    }
    close_fd(in[1]);
    close_fd(out[0]);
    close_fd(err[0]);

    int status = 0;
    if (timed_out) {
        // Output still open: the program hangs. Give it the rest of a short
        // grace period only if it is already on its way out.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            run.status = decode_wait_status(status);
            run.seconds = clock.whole_seconds();
            return run;
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return run;
    }
    // Both pipes closed; the program is ending. Wait for it within what is left.
    while (true) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            run.status = decode_wait_status(status);
            run.seconds = clock.whole_seconds();
            return run;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return run;
        }
        ::poll(nullptr, 0, 5);
    }
}

}  // namespace test_support
