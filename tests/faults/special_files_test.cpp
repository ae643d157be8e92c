// FIFOs, sockets and devices named as the input or the output: the run
// never waits on one (a FIFO nobody writes, /dev/zero without end), it is
// refused with "Device unavailable" before anything is written, and every
// file is left as it was.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fault_runs.hpp"

namespace faults {
namespace {

namespace fs = std::filesystem;

void make_fifo(const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << std::strerror(errno); }

void make_socket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path) << path;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int error = errno;
    ::close(fd);  // the name stays
    ASSERT_EQ(bound, 0) << std::strerror(error);
}

// What a name is, so that "left as it was" covers the special files too.
std::string kind_of(const std::string& path) {
    const fs::file_status status = fs::symlink_status(path);
    switch (status.type()) {
        case fs::file_type::symlink:
            return "link to " + fs::read_symlink(path).string();
        case fs::file_type::fifo:
            return "fifo";
        case fs::file_type::socket:
            return "socket";
        case fs::file_type::regular:
            return read_file(path).value_or("<unreadable>");
        default:
            return "other";
    }
}

std::vector<std::pair<std::string, std::string>> kinds_in(const std::string& directory) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& name : list_names(directory)) out.emplace_back(name, kind_of(directory + "/" + name));
    return out;
}

// What stands under a name of the run.
enum class Kind { file, fifo, socket, device_link, none };

struct Named {
    Kind kind;
    const char* device = "";  // for device_link
};

void make(const std::string& path, const Named& what, const std::string& input) {
    switch (what.kind) {
        case Kind::file:
            write_file(path, input);
            break;
        case Kind::fifo:
            make_fifo(path);
            break;
        case Kind::socket:
            make_socket(path);
            break;
        case Kind::device_link:
            fs::create_symlink(what.device, path);
            break;
        case Kind::none:
            break;
    }
}

TEST(SpecialFiles, RefusedWithoutWaitingBeforeAnythingIsWritten) {
    const std::string input = sample_bytes(3000, 61);
    struct Case {
        const char* name;
        Named data_txt;
        Named data_enc;
        const char* extension;          // empty: in place
        bool reader_on_output = false;  // someone holds the FIFO data.ENC open to read
    };
    const Named file{Kind::file};
    const Named nothing{Kind::none};
    const std::vector<Case> cases = {
        {"input a FIFO that nobody writes", {Kind::fifo}, nothing, "ENC"},
        {"in place on a FIFO", {Kind::fifo}, nothing, ""},
        {"output a FIFO that nobody reads", file, {Kind::fifo}, "ENC"},
        {"output a FIFO with a reader", file, {Kind::fifo}, "ENC", true},
        {"input a socket", {Kind::socket}, nothing, "ENC"},
        {"output a socket", file, {Kind::socket}, "ENC"},
        {"input a link to an endless device", {Kind::device_link, "/dev/zero"}, nothing, "ENC"},
        // Once "Disk full"; a device is no file to hold the output.
        {"output a link to the full device", file, {Kind::device_link, "/dev/full"}, "ENC"},
        {"output a link to the null device", file, {Kind::device_link, "/dev/null"}, "ENC"},
    };
    for (const Program* program : both_programs()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(program->name + ", " + c.name);
            const std::string device = c.data_txt.device + std::string(c.data_enc.device);
            if (!device.empty() && !fs::exists(device)) {
                std::cerr << "skipped: no " << device << " on this machine\n";
                continue;
            }
            ScratchDir dir;
            make(dir / "data.txt", c.data_txt, input);
            make(dir / "data.ENC", c.data_enc, input);
            if (HasFatalFailure()) return;
            int reader = -1;
            if (c.reader_on_output) {
                reader = ::open((dir / "data.ENC").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                ASSERT_GE(reader, 0) << std::strerror(errno);
            }
            const auto before = kinds_in(dir.path());

            const DetachedRun run =
                run_detached(program_launch(*program, dir.path(), {"data.txt"}), answers(c.extension, key));

            EXPECT_EQ(status_of(run), 68) << run.out << run.err;
            EXPECT_TRUE(reported_once(run, *program, "Device unavailable"));
            EXPECT_EQ(kinds_in(dir.path()), before);
            if (reader >= 0) {
                char byte = 0;
                EXPECT_LE(::read(reader, &byte, 1), 0) << "a byte reached the FIFO";
                ::close(reader);
            }
        }
    }
}

// A child blocked opening a FIFO, killed and reaped when the case ends
// whatever happened.
class BlockedOpener {
public:
    BlockedOpener(const std::string& path, int flags) {
        pid_ = run_in_child([&]() -> int {
            const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
            if (fd < 0) return 2;
            ::close(fd);
            return 0;
        });
    }
    ~BlockedOpener() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        (void)wait_for_child(pid_);
    }
    BlockedOpener(const BlockedOpener&) = delete;
    BlockedOpener& operator=(const BlockedOpener&) = delete;

    // The system call the child is blocked in ("running" when it is not
    // blocked), or nullopt when the kernel does not tell.
    std::optional<std::string> blocked_in() const {
        const std::optional<std::string> text = read_file("/proc/" + std::to_string(pid_) + "/syscall");
        if (!text) return std::nullopt;
        std::istringstream words(*text);
        std::string first;
        words >> first;
        return first;
    }

    // Waits until the child is blocked opening: false when it never is
    // within the limit, or the kernel does not tell.
    bool wait_until_blocked() const {
        const auto limit = std::chrono::steady_clock::now() + scaled_for_wrapper(default_timeout);
        while (std::chrono::steady_clock::now() < limit) {
            const std::optional<std::string> call = blocked_in();
            if (!call) return false;
            if (*call == opening) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    static inline const std::string opening = std::to_string(SYS_openat);

private:
    pid_t pid_ = -1;
};

TEST(SpecialFiles, AReaderOrWriterWaitingOnARefusedFifoKeepsWaiting) {
    const std::string input = sample_bytes(3000, 62);
    struct Case {
        const char* name;
        const char* fifo;       // the FIFO the other side waits on
        int waiting_side;       // how the other side opens it
        const char* extension;  // empty: in place
    };
    const std::vector<Case> cases = {
        {"input with a writer waiting", "data.txt", O_WRONLY, "ENC"},
        {"in place with a writer waiting", "data.txt", O_WRONLY, ""},
        {"output with a reader waiting", "data.ENC", O_RDONLY, "ENC"},
    };
    for (const Program* program : both_programs()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(program->name + ", " + c.name);
            ScratchDir dir;
            if (std::string(c.fifo) != "data.txt") write_file(dir / "data.txt", input);
            make_fifo(dir / c.fifo);
            if (HasFatalFailure()) return;
            const BlockedOpener other_side(dir / c.fifo, c.waiting_side);
            if (!other_side.wait_until_blocked())
                GTEST_SKIP() << "the kernel does not show where a process waits (/proc/PID/syscall)";

            const DetachedRun run =
                run_detached(program_launch(*program, dir.path(), {"data.txt"}), answers(c.extension, key));

            EXPECT_EQ(status_of(run), 68) << run.out << run.err;
            EXPECT_TRUE(reported_once(run, *program, "Device unavailable"));
            // An open of the FIFO would have let it go on at once.
            EXPECT_EQ(other_side.blocked_in().value_or("<gone>"), BlockedOpener::opening) << "the FIFO was opened";
        }
    }
}

}  // namespace
}  // namespace faults
