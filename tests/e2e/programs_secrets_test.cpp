// The key out of reach, through the real kernel. From the key prompt on,
// the process cannot be dumped: SIGQUIT at the prompt, during the pass or
// at the key wait after the run ended writes no core, and a process of the
// program's own user without privileges may not look into it. (The
// buffers that hold the key are wiped at every end and locked out of swap;
// the unit cases prove that, buffer by buffer.)
//
// A test run by root runs the program, and the process that tries to look
// into it, as an unprivileged user: root may look into any process. Cores
// are asked for with an unlimited core size in the program (the test's own
// limit, which the program inherits). Where the kernel pipes cores to a
// handler, writes them to another directory, or writes none for the
// program, the cases skip themselves and say why.
#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "program_runs.hpp"
#include "support/scratch.hpp"

namespace e2e {
namespace {

// The key of the runs, and its key code as typed. Long enough that what
// the allocator writes over the start of a freed block (its own links)
// leaves most of a copy that was not wiped to be found, and of a length
// that blocks the run allocates for other things are unlikely to have.
const std::string key = sample_bytes(100, 71);
const std::string code = key_code(key);

// The program's core size unlimited (as far as the hard limit lets it)
// for the life of one test; the old limit comes back after.
class CoresAllowed {
public:
    CoresAllowed() {
        ::getrlimit(RLIMIT_CORE, &before_);
        rlimit wide = before_;
        wide.rlim_cur = before_.rlim_max;
        ::setrlimit(RLIMIT_CORE, &wide);
    }
    ~CoresAllowed() { ::setrlimit(RLIMIT_CORE, &before_); }
    CoresAllowed(const CoresAllowed&) = delete;
    CoresAllowed& operator=(const CoresAllowed&) = delete;

private:
    rlimit before_{};
};

std::string core_pattern() {
    std::ifstream file("/proc/sys/kernel/core_pattern");
    std::string pattern;
    std::getline(file, pattern);
    return pattern;
}

// Why a core written by the program could not be looked at in its own
// directory; nullopt when it can.
std::optional<std::string> cores_out_of_reach() {
    const std::string pattern = core_pattern();
    if (pattern.empty()) return "/proc/sys/kernel/core_pattern cannot be read";
    if (pattern.front() == '|') return "core_pattern pipes cores to a handler: " + pattern;
    if (pattern.find('/') != std::string::npos) return "core_pattern writes cores elsewhere: " + pattern;
    rlimit limit{};
    ::getrlimit(RLIMIT_CORE, &limit);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < (64u << 20)) return "the hard core size limit is too low";
    return std::nullopt;
}

// Root may look into any process, dumpable or not: a test run by root
// runs the program, and the process that tries to look into it, as this
// user instead, in a directory it may write.
constexpr uid_t unprivileged_user = 65534;
const std::string setpriv = "/usr/bin/setpriv";

bool as_root() { return ::geteuid() == 0; }

Launch launch_in(const ScratchDir& dir, std::vector<std::string> args) {
    Launch launch = program_launch(korvalt(), dir.path(), std::move(args));
    if (as_root()) {
        ::chmod(dir.path().c_str(), 0777);
        const std::string id = std::to_string(unprivileged_user);
        std::vector<std::string> words = {"--reuid=" + id, "--regid=" + id, "--clear-groups", launch.program};
        words.insert(words.end(), launch.args.begin(), launch.args.end());
        launch.program = setpriv;
        launch.args = words;
    }
    // A sanitized build writes no core unless told to.
    const char* asan = std::getenv("ASAN_OPTIONS");
    launch.env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                         "disable_coredump=0");
    return launch;
}

// The names in the directory that the test did not put there nor expects
// from the run: a core file, whatever the pattern names it.
std::vector<std::string> cores_in(const ScratchDir& dir, const std::vector<std::string>& expected) {
    std::vector<std::string> extra;
    for (const std::string& name : list_names(dir.path())) {
        if (std::find(expected.begin(), expected.end(), name) == expected.end()) extra.push_back(name);
    }
    return extra;
}

// SIGQUIT to the program; true once it died of it.
::testing::AssertionResult quit(PtyTerminal& term) {
    if (::kill(term.pid(), SIGQUIT) != 0) return ::testing::AssertionFailure() << "kill failed";
    const auto status = term.wait_exit();
    if (!status) return ::testing::AssertionFailure() << "still running after SIGQUIT";
    if (*status != killed_by(SIGQUIT)) return ::testing::AssertionFailure() << describe(*status);
    return ::testing::AssertionSuccess();
}

// Whether the program writes a core of itself here at all: SIGQUIT at the
// extension prompt, before any key. nullopt when it does.
std::optional<std::string> program_writes_no_core() {
    if (const auto reason = cores_out_of_reach()) return reason;
    if (as_root() && ::access(setpriv.c_str(), X_OK) != 0) return "run by root, and " + setpriv + " is missing";
    ScratchDir dir;
    write_file(dir / "data.txt", "some bytes");
    PtyTerminal term(launch_in(dir, {"data.txt"}));
    if (!term.wait_for_row(2, extension_prompt)) return "the extension prompt never came:\n" + term.screen_dump();
    if (!quit(term)) return "SIGQUIT did not end the program";
    if (cores_in(dir, {"data.txt"}).empty())
        return "no core file written for the program (core_pattern " + core_pattern() + ")";
    return std::nullopt;
}

// The cases run with cores allowed, and skip themselves where the program
// writes none that they could look at.
class KeyHeld : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto reason = program_writes_no_core()) GTEST_SKIP() << *reason;
    }

private:
    const CoresAllowed cores_allowed_;
};

// Whether a process of the program's user, without privileges, may read
// the environment of `pid`: what the kernel refuses while the process is
// not dumpable.
bool unprivileged_may_inspect(pid_t pid) {
    const pid_t child = run_in_child([pid] {
        if (as_root() &&
            (::setgroups(0, nullptr) != 0 || ::setgid(unprivileged_user) != 0 || ::setuid(unprivileged_user) != 0)) {
            return 2;
        }
        const int fd = ::open(("/proc/" + std::to_string(pid) + "/environ").c_str(), O_RDONLY);
        if (fd < 0) return 1;
        ::close(fd);
        return 0;
    });
    const int status = wait_for_child(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "the inspecting child could not change its user";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The progress figure on row 4, short of 100.
bool pass_under_way(const PtyTerminal& term) {
    const std::string figure = term.row(4);
    return figure.size() > 1 && figure[0] == ' ' && figure[1] >= '0' && figure[1] <= '9' &&
           figure.rfind(" 100", 0) != 0;
}

#ifdef NDEBUG
constexpr std::size_t long_pass_bytes = 256u << 20;
#else
constexpr std::size_t long_pass_bytes = 64u << 20;
#endif

const std::string key_prompt_text = korvalt().key_prompt.substr(0, korvalt().key_prompt.size() - 1);

TEST_F(KeyHeld, NoCoreAndClosedToItsUserFromTheKeyPromptToTheEnd) {
    enum class At : std::uint8_t { key_prompt, pass, wait_after_break, wait_after_failed_pass };
    struct Case {
        const char* name;
        At at;
    };
    const std::vector<Case> cases = {
        {"at the key prompt, part of the key typed", At::key_prompt},
        {"during the pass", At::pass},
        {"at the key wait after the break key", At::wait_after_break},
        {"at the key wait after a pass that failed part way", At::wait_after_failed_pass},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        write_file(dir / "data.txt", sample_bytes(c.at == At::pass ? long_pass_bytes : 20000, 31));
        Launch launch = launch_in(dir, {"data.txt"});
        if (c.at == At::wait_after_failed_pass) launch.file_size_limit = 1000;
        PtyTerminal term(launch);
        ASSERT_TRUE(term.wait_for_row(2, extension_prompt)) << term.screen_dump();
        EXPECT_TRUE(unprivileged_may_inspect(term.pid())) << "dumpable before the key prompt";
        term.type("enc\r");
        ASSERT_TRUE(term.wait_for_row(3, key_prompt_text)) << term.screen_dump();
        switch (c.at) {
            case At::key_prompt:
                term.type(code.substr(0, 10));
                ASSERT_TRUE(term.wait_for_row(3, korvalt().key_prompt + stars(10))) << term.screen_dump();
                break;
            case At::pass:
                term.type(code + "\r");
                ASSERT_TRUE(term.wait_until([&] { return pass_under_way(term); })) << term.screen_dump();
                break;
            case At::wait_after_break:
                term.type(code.substr(0, 10) + "\x03");
                ASSERT_TRUE(term.wait_for_text(key_wait_text)) << term.screen_dump();
                break;
            case At::wait_after_failed_pass:
                term.type(code + "\r");
                ASSERT_TRUE(term.wait_for_text(key_wait_text)) << term.screen_dump();
                ASSERT_NE(term.screen_dump().find("Disk full"), std::string::npos) << term.screen_dump();
                break;
        }
        EXPECT_FALSE(unprivileged_may_inspect(term.pid()));
        ASSERT_TRUE(quit(term)) << term.screen_dump();
        if (c.at == At::pass) {
            EXPECT_NE(term.row(4).rfind(" 100%", 0), 0u) << "the pass ended before the signal came";
        }
        EXPECT_EQ(cores_in(dir, {"data.txt", "data.enc"}), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace e2e
