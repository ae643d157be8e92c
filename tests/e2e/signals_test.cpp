// The programs under signals through a terminal: ending signals at a
// prompt and in the middle of a long file pass give the terminal back and
// leave the files as far as the pass got; a stop hands the terminal to the
// user until the continue, which draws the screen again; a resize draws
// the screen again at the new size.
//
// A stop needs a job: a process group of its own whose parent is in the
// same session, as a shell with job control makes it (the kernel drops
// SIGTSTP sent to any other group). This binary is its own launcher for
// that: started with --as-job it runs the program as such a job in the
// foreground of its terminal and ends the way the program ended.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "program_runs.hpp"
#include "support/pass_record.hpp"
#include "support/scratch.hpp"

namespace e2e {
namespace {

using namespace std::chrono_literals;

const std::string as_job_flag = "--as-job";

std::string own_path() {
    char path[PATH_MAX];
    const ssize_t got = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return got > 0 ? std::string(path, static_cast<std::size_t>(got)) : std::string();
}

// The fields of /proc/<pid>/stat after the command name: state, ppid, ...
std::vector<std::string> stat_fields(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(file, line);
    const std::size_t name_end = line.rfind(')');
    std::vector<std::string> fields;
    if (name_end == std::string::npos) return fields;
    std::istringstream rest(line.substr(name_end + 1));
    for (std::string field; rest >> field;) fields.push_back(field);
    return fields;
}

char process_state(pid_t pid) {
    const auto fields = stat_fields(pid);
    return fields.empty() ? '?' : fields[0][0];
}

// The one child of `parent`, or -1.
pid_t child_of(pid_t parent) {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return -1;
    pid_t found = -1;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0') continue;
        const auto fields = stat_fields(static_cast<pid_t>(pid));
        if (fields.size() > 1 && fields[1] == std::to_string(parent)) {
            found = static_cast<pid_t>(pid);
            break;
        }
    }
    ::closedir(proc);
    return found;
}

// Writes to the terminal a process is on, from outside, as the shell
// does while the program is stopped. The process is the launcher on the
// program's terminal, not the program: while the program holds the key
// it is not dumpable, and its descriptors are closed to its own user.
void write_to_terminal_of(pid_t pid, std::string_view bytes) {
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/fd/1").c_str(), O_WRONLY | O_NOCTTY);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

struct EndingSignal {
    const char* name;
    int number;
};

const std::vector<EndingSignal> ending_signals = {
    {"SIGTERM", SIGTERM},
    {"SIGHUP", SIGHUP},
    {"SIGQUIT", SIGQUIT},
};

std::vector<std::string> screen_rows(const PtyTerminal& term) {
    std::vector<std::string> rows;
    for (int n = 1; n <= term.height(); ++n) rows.push_back(term.row(n));
    return rows;
}

TEST(EndingSignal, AtEitherPromptGivesTheTerminalBackAndLeavesNoFile) {
    for (const EndingSignal& signal : ending_signals) {
        for (const bool at_key_prompt : {false, true}) {
            SCOPED_TRACE(std::string(signal.name) +
                         (at_key_prompt ? " at the key prompt" : " at the extension prompt"));
            ScratchDir dir;
            const std::string input = sample_bytes(1000, 7);
            write_file(dir / "data.txt", input);
            PtyTerminal term(program_launch(korvalt(), dir.path(), {"data.txt"}));
            ASSERT_TRUE(term.wait_for_row(2, extension_prompt)) << term.screen_dump();
            if (at_key_prompt) {
                term.type("ENC\r");
                ASSERT_TRUE(term.wait_for_row(3, "Enter Hexidecimal Keyword:")) << term.screen_dump();
            }
            ASSERT_NE(term.attributes(), term.attributes_at_start());

            ASSERT_EQ(::kill(term.pid(), signal.number), 0);
            const auto status = term.wait_exit();
            ASSERT_TRUE(status.has_value());
            EXPECT_EQ(*status, killed_by(signal.number));
            EXPECT_EQ(term.attributes(), term.attributes_at_start());
            EXPECT_TRUE(term.cursor_visible());
            EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{"data.txt"});
            EXPECT_TRUE(file_holds(read_file(dir / "data.txt"), input));
        }
    }
}

// Big enough that the pass is still running when the signal comes.
#ifdef NDEBUG
constexpr std::size_t long_pass_bytes = 256u << 20;
#else
constexpr std::size_t long_pass_bytes = 64u << 20;
#endif

// The progress figure on row 4 (over the key echo): a blank, then digits.
bool pass_under_way(const PtyTerminal& term) {
    const std::string figure = term.row(4);
    return figure.size() > 1 && figure[0] == ' ' && figure[1] >= '0' && figure[1] <= '9' &&
           figure.rfind(" 100", 0) != 0;
}

TEST(EndingSignal, DuringTheFilePassLeavesTheTransformedPrefixThenTheFormerBytes) {
    // No key byte is 0, so no transformed byte equals its input byte and
    // the prefix ends exactly where the pass stopped.
    const std::string key = "\x5A\xC3\x01";
    const std::string input = sample_bytes(long_pass_bytes, 11);
    const std::string former_output = sample_bytes(long_pass_bytes, 12);
    for (const EndingSignal& signal : ending_signals) {
        for (const bool in_place : {true, false}) {
            SCOPED_TRACE(std::string(signal.name) + (in_place ? ", in place" : ", over an existing output"));
            ScratchDir dir;
            write_file(dir / "big.dat", input);
            if (!in_place) write_file(dir / "big.enc", former_output);
            PtyTerminal term(program_launch(korvalt(), dir.path(), {"big.dat"}));
            answer_dialogue(term, korvalt(), in_place ? "" : "enc", key_code(key));
            ASSERT_TRUE(term.wait_until([&] { return pass_under_way(term); })) << term.screen_dump();
            ASSERT_EQ(::kill(term.pid(), signal.number), 0);
            const auto status = term.wait_exit();
            ASSERT_TRUE(status.has_value());
            ASSERT_EQ(*status, killed_by(signal.number)) << "the pass ended before the signal came\n"
                                                         << term.screen_dump();
            EXPECT_EQ(term.attributes(), term.attributes_at_start());
            EXPECT_TRUE(term.cursor_visible());

            const std::string written_name = in_place ? "big.dat" : "big.enc";
            const std::string former = in_place ? input : former_output;
            const auto written = read_file(dir / written_name);
            ASSERT_TRUE(written.has_value());
            ASSERT_EQ(written->size(), input.size());
            const std::size_t done = transformed_prefix(*written, input, key, true);
            EXPECT_GT(done, 0u) << "row 4 showed a figure, so a part was written";
            EXPECT_LT(done, input.size());
            EXPECT_TRUE(same_bytes(std::string_view(*written).substr(done), std::string_view(former).substr(done)))
                << "after the first " << done << " bytes";
            if (!in_place) {
                EXPECT_TRUE(file_holds(read_file(dir / "big.dat"), input));
            }
            // In place, the pass's record stays for the next run to settle:
            // an attribute of the file, or (no room for one) a file beside it.
            std::vector<std::string> names = list_names(dir.path());
            if (in_place) std::erase(names, "big.dat.korv-record");
            EXPECT_EQ(names.size(), in_place ? 1u : 2u);
            EXPECT_EQ(test_support::has_pass_record(dir / "big.dat"), in_place);
        }
    }
}

// Room reserved for a new output past what was written would stay with
// the file after the process is gone: the ending signal gives it back.
TEST(EndingSignal, DuringThePassToANewFileLeavesNoRoomReservedPastTheEnd) {
    const std::string key = "\x5A\xC3\x01";
    const std::string input = sample_bytes(long_pass_bytes, 13);
    for (const EndingSignal& signal : ending_signals) {
        SCOPED_TRACE(signal.name);
        ScratchDir dir;
        write_file(dir / "big.dat", input);
        PtyTerminal term(program_launch(korvalt(), dir.path(), {"big.dat"}));
        answer_dialogue(term, korvalt(), "enc", key_code(key));
        ASSERT_TRUE(term.wait_until([&] { return pass_under_way(term); })) << term.screen_dump();
        ASSERT_EQ(::kill(term.pid(), signal.number), 0);
        const auto status = term.wait_exit();
        ASSERT_TRUE(status.has_value());
        ASSERT_EQ(*status, killed_by(signal.number)) << "the pass ended before the signal came\n" << term.screen_dump();
        struct stat info {};
        ASSERT_EQ(::stat((dir / "big.enc").c_str(), &info), 0);
        EXPECT_LT(info.st_size, static_cast<off_t>(input.size()));
        // The bytes written take their blocks, in whole pages; anything
        // beyond a block more is room left reserved.
        const off_t pages = (info.st_size + 4095) / 4096 * 4096;
        EXPECT_LE(info.st_blocks * 512, pages + (1 << 20)) << "length " << info.st_size;
    }
}

// A kill that no handler sees leaves what room was reserved: it stays
// within a few tens of MiB past what was written, however long the input.
TEST(Kill, DuringThePassToANewFileLeavesLittleRoomReserved) {
    ScratchDir dir;
    // Sparse: long, and nothing to write out first.
    constexpr off_t input_bytes = off_t{1} << 30;
    {
        const int fd = ::open((dir / "big.dat").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, input_bytes), 0);
        ::close(fd);
    }
    PtyTerminal term(program_launch(korvalt(), dir.path(), {"big.dat"}));
    answer_dialogue(term, korvalt(), "enc", "5AC301");
    ASSERT_TRUE(term.wait_until([&] { return pass_under_way(term); })) << term.screen_dump();
    ASSERT_EQ(::kill(term.pid(), SIGKILL), 0);
    const auto status = term.wait_exit();
    ASSERT_TRUE(status.has_value());
    ASSERT_EQ(*status, killed_by(SIGKILL)) << "the pass ended before the kill\n" << term.screen_dump();
    struct stat info {};
    ASSERT_EQ(::stat((dir / "big.enc").c_str(), &info), 0);
    ASSERT_LT(info.st_size, input_bytes);
    const off_t pages = (info.st_size + 4095) / 4096 * 4096;
    EXPECT_LE(info.st_blocks * 512 - pages, off_t{40} << 20) << "length " << info.st_size;
}

// The program as a job: its pid, once the launcher has started it.
pid_t job_of(PtyTerminal& term) {
    pid_t job = -1;
    term.wait_until([&] {
        job = child_of(term.pid());
        return job > 0;
    });
    return job;
}

Launch as_job(const Program& program, const std::string& directory, std::vector<std::string> args) {
    args.insert(args.begin(), {own_path(), as_job_flag, program.path});
    return command_launch(args, directory);
}

// Starts `big.dat` in `dir` through korvalt as a job on `term`, answers
// the dialogue and waits until the pass is under way; `job` is its pid.
void start_job_in_pass(PtyTerminal& term, std::string_view code, pid_t& job) {
    job = job_of(term);
    ASSERT_GT(job, 0);
    answer_dialogue(term, korvalt(), "enc", code);
    ASSERT_TRUE(term.wait_until([&] { return pass_under_way(term); })) << term.screen_dump();
}

// The terminal of a launcher started by as_job, opened from outside (the
// program itself is not dumpable while it holds the key).
int open_terminal_of(pid_t launcher, int flags) {
    return ::open(("/proc/" + std::to_string(launcher) + "/fd/0").c_str(), flags | O_NOCTTY);
}

// Output on the terminal stopped as a frozen emulator stops it, and
// started again on the way out whatever the test found.
struct StoppedOutput {
    int fd;
    explicit StoppedOutput(int terminal) : fd(terminal) { ::tcflow(fd, TCOOFF); }
    ~StoppedOutput() {
        ::tcflow(fd, TCOON);
        ::close(fd);
    }
    StoppedOutput(const StoppedOutput&) = delete;
    StoppedOutput& operator=(const StoppedOutput&) = delete;
};

TEST(EndingSignal, EndsTheRunWhenTheTerminalTakesNothing) {
    const std::string input = sample_bytes(long_pass_bytes, 15);
    for (const EndingSignal& signal : ending_signals) {
        SCOPED_TRACE(signal.name);
        ScratchDir dir;
        write_file(dir / "big.dat", input);
        PtyTerminal term(as_job(korvalt(), dir.path(), {"big.dat"}));
        pid_t job = -1;
        ASSERT_NO_FATAL_FAILURE(start_job_in_pass(term, "5AC301", job));
        std::optional<ExitStatus> status;
        {
            const int terminal = open_terminal_of(term.pid(), O_RDWR);
            ASSERT_GE(terminal, 0) << std::strerror(errno);
            const StoppedOutput stopped{terminal};
            ASSERT_EQ(::kill(job, signal.number), 0);
            status = term.wait_exit();
            if (!status) ::kill(job, SIGKILL);
        }
        ASSERT_TRUE(status.has_value()) << "still running with the terminal's output stopped";
        ASSERT_EQ(*status, killed_by(signal.number)) << "the pass ended before the signal came\n" << term.screen_dump();
        EXPECT_EQ(term.attributes(), term.attributes_at_start());
        struct stat info {};
        ASSERT_EQ(::stat((dir / "big.enc").c_str(), &info), 0);
        const off_t pages = (info.st_size + 4095) / 4096 * 4096;
        EXPECT_LE(info.st_blocks * 512, pages + (1 << 20)) << "room left reserved; length " << info.st_size;
    }
}

// Bytes typed on the terminal and not yet read by anyone.
int unread_bytes(int terminal) {
    int count = -1;
    return ::ioctl(terminal, FIONREAD, &count) == 0 ? count : -1;
}

TEST(StopSignal, DuringThePassLeavesNothingTypedForTheShell) {
    ScratchDir dir;
    const std::string key = "\x10\x20";
    const std::string input = sample_bytes(long_pass_bytes, 22);
    write_file(dir / "big.dat", input);
    PtyTerminal term(as_job(korvalt(), dir.path(), {"big.dat"}));
    pid_t job = -1;
    ASSERT_NO_FATAL_FAILURE(start_job_in_pass(term, key_code(key), job));
    const int terminal = open_terminal_of(term.pid(), O_RDONLY);
    ASSERT_GE(terminal, 0) << std::strerror(errno);
    // Typed blind while the pass runs; nothing reads it.
    term.type("touch PWNED\r");
    EXPECT_TRUE(term.wait_until([&] { return unread_bytes(terminal) > 0; }));
    ASSERT_EQ(::kill(job, SIGTSTP), 0);
    ASSERT_TRUE(term.wait_until([&] { return process_state(job) == 'T' || process_state(job) == '?'; }));
    ASSERT_EQ(process_state(job), 'T') << "the pass ended before the stop\n" << term.screen_dump();
    EXPECT_EQ(unread_bytes(terminal), 0) << "typed during the pass, left for the shell";
    ::close(terminal);
    ASSERT_EQ(::kill(job, SIGCONT), 0);
    const auto status = term.wait_exit();
    ASSERT_TRUE(status.has_value()) << term.screen_dump();
    EXPECT_EQ(*status, exited_with(0)) << term.screen_dump();
    EXPECT_TRUE(file_holds(read_file(dir / "big.enc"), transformed(input, key, true)));
}

// The launcher takes the terminal's foreground from the program on
// SIGUSR1 (see run_as_job), as a shell's `bg` leaves a job without it.
// The program then stops (SIGTTOU) at the first change it makes to the
// terminal: the one that gives it back at the end of the run. An ending
// signal that comes there must still find the terminal to give back.
TEST(EndingSignal, WhileTheTerminalIsBeingGivenBackStillGivesItBack) {
    ScratchDir dir;
    const std::string input = sample_bytes(long_pass_bytes, 23);
    write_file(dir / "big.dat", input);
    PtyTerminal term(as_job(korvalt(), dir.path(), {"big.dat"}));
    pid_t job = -1;
    ASSERT_NO_FATAL_FAILURE(start_job_in_pass(term, "5AC301", job));
    ASSERT_NE(term.attributes(), term.attributes_at_start());
    ASSERT_EQ(::kill(term.pid(), SIGUSR1), 0);
    ASSERT_TRUE(term.wait_until([&] { return process_state(job) == 'T' || process_state(job) == '?'; }));
    ASSERT_EQ(process_state(job), 'T') << "the run ended without stopping\n" << term.screen_dump();
    ASSERT_TRUE(term.wait_for_text("It took")) << "stopped before the end of the run\n" << term.screen_dump();

    ASSERT_EQ(::kill(job, SIGTERM), 0);
    ASSERT_EQ(::kill(job, SIGCONT), 0);
    const auto status = term.wait_exit();
    ASSERT_TRUE(status.has_value()) << term.screen_dump();
    EXPECT_EQ(*status, killed_by(SIGTERM));
    EXPECT_EQ(term.attributes(), term.attributes_at_start()) << "left raw";
}

TEST(StopSignal, AtAPromptTheUserHasTheTerminalUntilTheContinueRedrawsTheScreen) {
    for (const bool at_key_prompt : {false, true}) {
        SCOPED_TRACE(at_key_prompt ? "at the key prompt" : "at the extension prompt");
        ScratchDir dir;
        const std::string input = sample_bytes(3000, 5);
        write_file(dir / "data.txt", input);
        PtyTerminal term(as_job(korvund(), dir.path(), {"data.txt"}));
        const pid_t job = job_of(term);
        ASSERT_GT(job, 0);
        ASSERT_TRUE(term.wait_for_row(2, extension_prompt)) << term.screen_dump();
        if (at_key_prompt) {
            term.type("out\r");
            ASSERT_TRUE(term.wait_for_row(3, "Enter Hexidecimal Code:")) << term.screen_dump();
        }
        // Part of an answer typed: the redraw must bring it back too. The
        // key code is shown as stars.
        term.type("0A1");
        const bool shown = at_key_prompt ? term.wait_for_row(3, korvund().key_prompt + "***")
                                         : term.wait_for_row(2, extension_prompt + "0A1");
        ASSERT_TRUE(shown) << term.screen_dump();
        const auto rows_before = screen_rows(term);
        const Cursor cursor_before = term.cursor();
        const TerminalAttributes raw = term.attributes();
        ASSERT_NE(raw, term.attributes_at_start());

        ASSERT_EQ(::kill(job, SIGTSTP), 0);
        ASSERT_TRUE(term.wait_until([&] { return process_state(job) == 'T'; })) << "not stopped";
        EXPECT_EQ(term.attributes(), term.attributes_at_start());
        EXPECT_TRUE(term.cursor_visible());

        // What a shell shows while the job is stopped.
        const std::string shell_text = "[1]+  Stopped    korvund data.txt";
        write_to_terminal_of(term.pid(), "\x1b[2J\x1b[H" + shell_text + "\r\n$ ");
        ASSERT_TRUE(term.wait_for_row(1, shell_text)) << term.screen_dump();

        ASSERT_EQ(::kill(job, SIGCONT), 0);
        ASSERT_TRUE(term.wait_until([&] { return screen_rows(term) == rows_before; }))
            << "the screen is not drawn again\n"
            << term.screen_dump();
        EXPECT_EQ(term.cursor(), cursor_before);
        EXPECT_EQ(term.attributes(), raw);

        // The answer goes on where it stood.
        term.type("B\r");
        if (!at_key_prompt) {
            ASSERT_TRUE(term.wait_for_row(3, "Enter Hexidecimal Code:")) << term.screen_dump();
            term.type("0A1B\r");
        }
        const auto status = term.wait_exit();
        ASSERT_TRUE(status.has_value()) << term.screen_dump();
        EXPECT_EQ(*status, exited_with(0)) << term.screen_dump();
        EXPECT_EQ(term.attributes(), term.attributes_at_start());
        const std::string output_name = at_key_prompt ? "data.out" : "data.0A1B";
        EXPECT_TRUE(file_holds(read_file(dir / output_name), transformed(input, "\x0A\x1B", false)));
    }
}

TEST(StopSignal, DuringTheFilePassTheContinueRedrawsAndThePassFinishes) {
    ScratchDir dir;
    const std::string key = "\x10\x20";
    const std::string input = sample_bytes(long_pass_bytes, 21);
    write_file(dir / "big.dat", input);
    PtyTerminal term(as_job(korvalt(), dir.path(), {"big.dat"}));
    const pid_t job = job_of(term);
    ASSERT_GT(job, 0);
    answer_dialogue(term, korvalt(), "enc", key_code(key));
    ASSERT_TRUE(term.wait_until([&] { return pass_under_way(term); })) << term.screen_dump();
    ASSERT_EQ(::kill(job, SIGTSTP), 0);
    ASSERT_TRUE(term.wait_until([&] { return process_state(job) == 'T' || process_state(job) == '?'; }));
    ASSERT_EQ(process_state(job), 'T') << "the pass ended before the stop\n" << term.screen_dump();
    EXPECT_EQ(term.attributes(), term.attributes_at_start());
    const std::string title = term.row(1);

    write_to_terminal_of(term.pid(), "\x1b[2J\x1b[Hshell was here\r\n");
    ASSERT_TRUE(term.wait_for_row(1, "shell was here")) << term.screen_dump();
    ASSERT_EQ(::kill(job, SIGCONT), 0);
    const auto status = term.wait_exit();
    ASSERT_TRUE(status.has_value()) << term.screen_dump();
    EXPECT_EQ(*status, exited_with(0)) << term.screen_dump();
    EXPECT_EQ(term.row(1), title) << term.screen_dump();
    EXPECT_EQ(term.row(4).rfind(" 100", 0), 0u) << term.screen_dump();
    EXPECT_EQ(term.screen_dump().find("shell was here"), std::string::npos) << term.screen_dump();
    EXPECT_EQ(term.attributes(), term.attributes_at_start());
    EXPECT_TRUE(file_holds(read_file(dir / "big.enc"), transformed(input, key, true)));
}

// The rows a terminal of `width` by `height` shows of `rows`: each cut at
// its width, the rows below its height gone, blank rows added below.
std::vector<std::string> cropped(const std::vector<std::string>& rows, int width, int height) {
    std::vector<std::string> out;
    for (int n = 0; n < height; ++n) {
        std::string row = n < static_cast<int>(rows.size())
                              ? rows[static_cast<std::size_t>(n)].substr(0, static_cast<std::size_t>(width))
                              : "";
        row.erase(row.find_last_not_of(' ') + 1);
        out.push_back(row);
    }
    return out;
}

TEST(Resize, RedrawsAtTheNewSizeCroppedAndExactAgainAfterTheResizeBack) {
    ScratchDir dir;
    const std::string input = sample_bytes(700, 9);
    write_file(dir / "data.txt", input);
    PtyTerminal term(program_launch(korvalt(), dir.path(), {"data.txt"}));
    ASSERT_TRUE(term.wait_for_row(2, extension_prompt)) << term.screen_dump();
    term.type("enc");
    ASSERT_TRUE(term.wait_for_row(2, extension_prompt + "enc")) << term.screen_dump();
    const auto rows_before = screen_rows(term);
    const Cursor cursor_before = term.cursor();
    ASSERT_EQ(cursor_before, (Cursor{2, 34}));

    struct Size {
        const char* name;
        int width;
        int height;
        Cursor cursor;  // clamped to the terminal
    };
    const std::vector<Size> sizes = {
        {"narrower and lower", 20, 10, {2, 20}},
        {"one row", 30, 1, {1, 30}},
        {"wider and taller", 132, 50, {2, 34}},
        {"back to the start", 80, 25, {2, 34}},
    };
    for (const Size& size : sizes) {
        SCOPED_TRACE(size.name);
        term.resize(size.width, size.height);
        const auto expected = cropped(rows_before, size.width, size.height);
        EXPECT_TRUE(term.wait_until([&] { return screen_rows(term) == expected && term.cursor() == size.cursor; }))
            << "cursor " << term.cursor().row << "," << term.cursor().col << "\n"
            << term.screen_dump();
    }
    EXPECT_EQ(screen_rows(term), rows_before);

    // The answer goes on as typed, and so does the run.
    term.type("\r");
    ASSERT_TRUE(term.wait_for_row(3, "Enter Hexidecimal Keyword:")) << term.screen_dump();
    term.type("77\r");
    const auto status = term.wait_exit();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, exited_with(0)) << term.screen_dump();
    EXPECT_TRUE(file_holds(read_file(dir / "data.enc"), transformed(input, "\x77", true)));
}

// ---------------------------------------------------------------- the job launcher

// Runs argv[0..] as a job in the foreground of the terminal on standard
// input, waits for it, and ends as it ended. The program starts as every
// program of the suites does, through KORV_E2E_WRAPPER when it is set, so
// that a checker or an emulator runs the program and not only this
// launcher.
// SIGUSR1 to the launcher: the foreground is its own again.
void take_foreground(int) { ::tcsetpgrp(0, ::getpgrp()); }

int run_as_job(char** program_argv) {
    test_support::Launch launch;
    launch.program = program_argv[0];
    for (char** arg = program_argv + 1; *arg != nullptr; ++arg) launch.args.emplace_back(*arg);
    test_support::ChildImage image;
    test_support::make_child_image(launch, image);
    const pid_t job = run_in_child([&]() -> int {
        ::setpgid(0, 0);
        // Taking the foreground from the background needs SIGTTOU held off.
        ::signal(SIGTTOU, SIG_IGN);
        ::tcsetpgrp(0, ::getpgrp());
        test_support::exec_child(launch, image);  // SIGTTOU back to its default, as every signal
    });
    if (job < 0) return 125;
    ::setpgid(job, job);
    // Taken from the background, as the job's own start does.
    ::signal(SIGTTOU, SIG_IGN);
    struct sigaction foreground {};
    foreground.sa_handler = take_foreground;
    sigemptyset(&foreground.sa_mask);
    foreground.sa_flags = SA_RESTART;
    ::sigaction(SIGUSR1, &foreground, nullptr);
    const int status = wait_for_child(job);
    if (WIFSIGNALED(status)) {
        ::signal(WTERMSIG(status), SIG_DFL);
        ::kill(::getpid(), WTERMSIG(status));
        return 126;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 125;
}

}  // namespace
}  // namespace e2e

int main(int argc, char** argv) {
    if (argc > 2 && argv[1] == e2e::as_job_flag) {
        return e2e::run_as_job(argv + 2);
    }
    // SIGQUIT dumps core by default, into the program's scratch directory.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
