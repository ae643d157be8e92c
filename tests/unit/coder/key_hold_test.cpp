// The key held through the pass: every file operation of the pass runs
// while the process is not dumpable, and whichever way the run ends, it is
// dumpable again afterwards.
#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <cerrno>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "coder/coder.hpp"
#include "support/fake_files.hpp"
#include "support/test_console.hpp"

namespace {

int dumpable() { return prctl(PR_GET_DUMPABLE, 0, 0, 0, 0); }

// The in-memory files, noting the dumpable flag at every open, read and write.
class WatchedFiles : public fake::FakeFiles {
public:
    std::vector<int> seen;

    int open(const std::string& path, platform::OpenFor mode, std::uint32_t permissions) override {
        seen.push_back(dumpable());
        return FakeFiles::open(path, mode, permissions);
    }
    std::int64_t read_at(int fd, std::uint8_t* data, std::size_t count, std::int64_t offset) override {
        seen.push_back(dumpable());
        return FakeFiles::read_at(fd, data, count, offset);
    }
    std::int64_t write_at(int fd, const std::uint8_t* data, std::size_t count, std::int64_t offset) override {
        seen.push_back(dumpable());
        return FakeFiles::write_at(fd, data, count, offset);
    }
};

TEST(KeyHold, ThePassRunsNotDumpableAndEveryEndGivesTheFlagBack) {
    struct Case {
        const char* name;
        std::string keys;
        int read_error;        // a read at 1000 and after fails with it; 0: none
        int exit_status;
        bool pass;             // the pass touches the files
    };
    const std::vector<Case> cases = {
        {"a normal end", "ENC\r0A1B\r", 0, 0, true},
        {"a read that fails part way", "ENC\r0A1B\r", EIO, 57, true},
        {"the break key at the key prompt", "ENC\r0A\x03", 0, 130, false},
        {"the end of the keys at the key prompt", "ENC\r0A", 0, 130, false},
    };
    ASSERT_EQ(dumpable(), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WatchedFiles files;
        files.add_file("data.txt", std::vector<std::uint8_t>(3000, 0x33));
        if (c.read_error != 0) files.fail_read_at_or_after(1000, c.read_error);
        test_support::TestConsole test{c.keys};
        const auto flow = [&](console::Console& console, std::span<std::uint8_t> buffer) {
            coder::main_flow(console, coder::encoder, coder::PassSetup{files, "data.txt", buffer});
        };
        const test_support::RunOutcome outcome = test_support::run_flow(test, flow, "KORVALT ", 256);
        EXPECT_EQ(outcome.exit_status, c.exit_status) << outcome.report;
        EXPECT_EQ(files.seen.empty(), !c.pass);
        EXPECT_EQ(files.seen, std::vector<int>(files.seen.size(), 0));
        EXPECT_EQ(dumpable(), 1);
    }
}

}  // namespace
