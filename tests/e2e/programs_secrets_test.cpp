// The key leaves no trace, through the real kernel. While the key is held
// (from its prompt to the end of the pass) the process cannot be dumped:
// SIGQUIT there writes no core, and a process of the same user without
// privileges may not read its memory. Once the run has met its end the key
// is wiped: a core written at the key wait that follows holds no form of
// it, the typed characters, a rejected key code, the key bytes.
//
// A test run by root runs the program, and the process that tries to
// look into it, as an unprivileged user: root may look into any process.
// Cores are asked for with an unlimited core size in the program (the
// test's own limit, which the program inherits). Where the kernel pipes
// cores to a handler, writes them to another directory, or writes none for
// the program, the cases skip themselves and say why.
#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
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
    if (cores_in(dir, {"data.txt"}).empty()) return "no core file written for the program (core_pattern " + core_pattern() + ")";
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
        if (as_root() && (::setgroups(0, nullptr) != 0 || ::setgid(unprivileged_user) != 0 ||
                          ::setuid(unprivileged_user) != 0)) {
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

// `needle`'s bytes `stride` bytes apart somewhere in `haystack`: a string
// of characters (1), or characters kept one to a record, as decoded keys
// are (2, 4).
bool holds_spread(std::string_view haystack, std::string_view needle, std::size_t stride) {
    const std::size_t span = (needle.size() - 1) * stride + 1;
    for (std::size_t at = haystack.find(needle.front()); at != std::string_view::npos && at + span <= haystack.size();
         at = haystack.find(needle.front(), at + 1)) {
        std::size_t i = 1;
        while (i < needle.size() && haystack[at + i * stride] == needle[i]) ++i;
        if (i == needle.size()) return true;
    }
    return false;
}

// A trace of a secret: any run of this many of its bytes in a row.
constexpr std::size_t trace_bytes = 12;

// Every secret of which the core holds a trace, with where it starts in
// the secret; empty when there is none.
std::vector<std::string> traces_in(std::string_view core, const std::vector<std::string>& secrets) {
    std::vector<std::string> found;
    for (const std::string& secret : secrets) {
        for (const std::size_t stride : {1u, 2u, 4u}) {
            for (std::size_t from = 0; from + trace_bytes <= secret.size(); ++from) {
                if (holds_spread(core, std::string_view(secret).substr(from, trace_bytes), stride)) {
                    found.push_back(testing::PrintToString(secret) + " from byte " + std::to_string(from) + ", " +
                                    std::to_string(stride) + " bytes apart");
                    break;
                }
            }
        }
    }
    return found;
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

TEST_F(KeyHeld, NotDumpableFromTheKeyPromptToTheEndOfThePass) {
    struct Case {
        const char* name;
        bool during_pass;
    };
    const std::vector<Case> cases = {
        {"at the key prompt, part of the key typed", false},
        {"during the pass", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        write_file(dir / "data.txt", sample_bytes(c.during_pass ? long_pass_bytes : 1000, 31));
        PtyTerminal term(launch_in(dir, {"data.txt"}));
        ASSERT_TRUE(term.wait_for_row(2, extension_prompt)) << term.screen_dump();
        EXPECT_TRUE(unprivileged_may_inspect(term.pid())) << "dumpable before the key prompt";
        term.type("enc\r");
        ASSERT_TRUE(term.wait_for_row(3, korvalt().key_prompt.substr(0, korvalt().key_prompt.size() - 1)));
        if (c.during_pass) {
            term.type(code + "\r");
            ASSERT_TRUE(term.wait_until([&] { return pass_under_way(term); })) << term.screen_dump();
        } else {
            term.type(code.substr(0, 10));
            ASSERT_TRUE(term.wait_for_row(3, korvalt().key_prompt + stars(10))) << term.screen_dump();
        }
        EXPECT_FALSE(unprivileged_may_inspect(term.pid()));
        ASSERT_TRUE(quit(term)) << term.screen_dump();
        if (c.during_pass) {
            EXPECT_NE(term.row(4).rfind(" 100%", 0), 0u) << "the pass ended before the signal came";
        }
        EXPECT_EQ(cores_in(dir, {"data.txt", "data.enc"}), std::vector<std::string>{});
    }
}

TEST_F(KeyHeld, WipedByTheKeyWaitAfterTheRunEnded) {
    const std::string rejected_odd = key_code(sample_bytes(100, 72)).substr(1);
    const std::string rejected_comma = key_code(sample_bytes(50, 73)) + "," + key_code(sample_bytes(50, 74));
    const std::string broken_off = key_code(sample_bytes(90, 75));
    // Refused at its last digit, a lower-case one, once the key string
    // before it is made.
    const std::string refused_late_key = sample_bytes(120, 76);
    const std::string refused_late = key_code(refused_late_key) + "0a";
    // The output may grow to here, and the core of the program (which the
    // limit cuts short too) fits well below it.
    constexpr std::uint64_t limit = 64u << 20;
    struct Case {
        const char* name;
        std::string typed;      // after the extension
        std::size_t input_bytes;
        bool limited;           // the output's size limited to `limit`
        std::vector<std::string> secrets;
    };
    const std::vector<Case> cases = {
        {"the break key half-way through a key code, after one refused for a comma",
         rejected_comma + "\r" + broken_off + "\x03", 1000, false, {rejected_comma, broken_off}},
        {"a pass that failed part way, after an odd key code and one refused at its end",
         rejected_odd + "\r" + refused_late + "\r" + code + "\r", limit + 5000, true,
         {rejected_odd, refused_late, refused_late_key, code, key}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        write_file(dir / "data.txt", sample_bytes(c.input_bytes, 32));
        Launch launch = launch_in(dir, {"data.txt"});
        if (c.limited) launch.file_size_limit = limit;
        PtyTerminal term(launch);
        ASSERT_TRUE(term.wait_for_row(2, extension_prompt)) << term.screen_dump();
        term.type("enc\r");
        term.type(c.typed);
        ASSERT_TRUE(term.wait_for_text(key_wait_text)) << term.screen_dump();
        if (c.limited) {
            ASSERT_TRUE(term.screen_dump().find("Disk full") != std::string::npos) << term.screen_dump();
        }
        EXPECT_TRUE(unprivileged_may_inspect(term.pid())) << "dumpable again once the key is wiped";
        ASSERT_TRUE(quit(term)) << term.screen_dump();

        const std::vector<std::string> cores = cores_in(dir, {"data.txt", "data.enc"});
        ASSERT_EQ(cores.size(), 1u) << "SIGQUIT at the key wait, with the key wiped, writes a core";
        const auto core = read_file(dir / cores.front());
        ASSERT_TRUE(core.has_value());
        ASSERT_LT(core->size(), limit) << "the core was cut short";
        EXPECT_EQ(traces_in(*core, c.secrets), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace e2e
