// FIFOs, sockets and devices named as the input or the output: the run
// never waits on one (a FIFO nobody writes, /dev/zero without end), it is
// refused with "Device unavailable" before anything is written, and every
// file is left as it was.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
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
    ::close(fd);   // the name stays
    ASSERT_EQ(bound, 0) << std::strerror(error);
}

// What a name is, so that "left as it was" covers the special files too.
std::string kind_of(const std::string& path) {
    const fs::file_status status = fs::symlink_status(path);
    switch (status.type()) {
    case fs::file_type::symlink: return "link to " + fs::read_symlink(path).string();
    case fs::file_type::fifo: return "fifo";
    case fs::file_type::socket: return "socket";
    case fs::file_type::regular: return e2e::read_file(path).value_or("<unreadable>");
    default: return "other";
    }
}

std::vector<std::pair<std::string, std::string>> kinds_in(const std::string& directory) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& name : e2e::list_names(directory)) out.emplace_back(name, kind_of(directory + "/" + name));
    return out;
}

TEST(SpecialFiles, RefusedWithoutWaitingBeforeAnythingIsWritten) {
    const std::string input = e2e::sample_bytes(3000, 61);
    struct Case {
        const char* name;
        std::function<void(const e2e::ScratchDir&)> make;   // data.txt, data.ENC
        const char* extension;                               // empty: in place
        const char* device;                                  // needed on the machine; empty: none
        bool reader_on_output = false;                       // someone holds the FIFO data.ENC open to read
    };
    const auto input_file = [input](const e2e::ScratchDir& dir) { e2e::write_file(dir / "data.txt", input); };
    const std::vector<Case> cases = {
        {"input a FIFO that nobody writes", [](const e2e::ScratchDir& dir) { make_fifo(dir / "data.txt"); }, "ENC", ""},
        {"in place on a FIFO", [](const e2e::ScratchDir& dir) { make_fifo(dir / "data.txt"); }, "", ""},
        {"output a FIFO that nobody reads",
         [input_file](const e2e::ScratchDir& dir) {
             input_file(dir);
             make_fifo(dir / "data.ENC");
         },
         "ENC", ""},
        {"output a FIFO with a reader",
         [input_file](const e2e::ScratchDir& dir) {
             input_file(dir);
             make_fifo(dir / "data.ENC");
         },
         "ENC", "", true},
        {"input a socket", [](const e2e::ScratchDir& dir) { make_socket(dir / "data.txt"); }, "ENC", ""},
        {"output a socket",
         [input_file](const e2e::ScratchDir& dir) {
             input_file(dir);
             make_socket(dir / "data.ENC");
         },
         "ENC", ""},
        {"input a link to an endless device",
         [](const e2e::ScratchDir& dir) { fs::create_symlink("/dev/zero", dir / "data.txt"); }, "ENC", "/dev/zero"},
        // Once "Disk full"; a device is no file to hold the output.
        {"output a link to the full device",
         [input_file](const e2e::ScratchDir& dir) {
             input_file(dir);
             fs::create_symlink("/dev/full", dir / "data.ENC");
         },
         "ENC", "/dev/full"},
        {"output a link to the null device",
         [input_file](const e2e::ScratchDir& dir) {
             input_file(dir);
             fs::create_symlink("/dev/null", dir / "data.ENC");
         },
         "ENC", "/dev/null"},
    };
    for (const Subject* program : both_programs()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(program->name + ", " + c.name);
            if (std::string(c.device).size() > 0 && !fs::exists(c.device)) {
                std::cerr << "skipped: no " << c.device << " on this machine\n";
                continue;
            }
            e2e::ScratchDir dir;
            c.make(dir);
            if (HasFatalFailure()) return;
            int reader = -1;
            if (c.reader_on_output) {
                reader = ::open((dir / "data.ENC").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                ASSERT_GE(reader, 0) << std::strerror(errno);
            }
            const auto before = kinds_in(dir.path());

            const e2e::DetachedRun run =
                e2e::run_detached(launch_in(*program, dir.path(), {"data.txt"}), answers(c.extension, key));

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

}  // namespace
}  // namespace faults
