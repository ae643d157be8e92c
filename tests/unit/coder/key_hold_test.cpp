// The key kept out of dumps: the process is dumpable up to the key prompt,
// and not from then on: every file operation of the pass runs while it is
// not, and it stays so whichever way the run ends.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "coder/file_pass.hpp"
#include "coder/program.hpp"
#include "coder/program_flow.hpp"
#include "support/fake_files.hpp"
#include "support/process.hpp"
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

// What a run in a child saw, as its exit status.
enum Seen : int {
    as_expected = 0,
    dumpable_before_the_key = 1,
    wrong_exit_status = 2,
    file_operation_dumpable = 3,
    no_file_operation = 4,
    file_operation_without_a_pass = 5,
    dumpable_after_the_run = 6,
};

TEST(KeyHold, NotDumpableFromTheKeyPromptOnWhateverTheEnd) {
    struct Case {
        const char* name;
        std::string keys;
        int read_error;  // a read at 1000 and after fails with it; 0: none
        int exit_status;
        bool pass;  // the pass touches the files
    };
    const std::vector<Case> cases = {
        {"a normal end", "ENC\r0A1B\r", 0, 0, true},
        {"a read that fails part way", "ENC\r0A1B\r", EIO, 57, true},
        {"the break key at the key prompt", "ENC\r0A\x03", 0, 130, false},
        {"the end of the keys at the key prompt", "ENC\r0A", 0, 130, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // In a child: the flag is never set back.
        const pid_t child = test_support::run_in_child([&c]() -> int {
            if (dumpable() != 1) return dumpable_before_the_key;
            WatchedFiles files;
            files.add_file("data.txt", std::vector<std::uint8_t>(3000, 0x33));
            if (c.read_error != 0) files.fail_read_at_or_after(1000, c.read_error);
            test_support::TestConsole test{c.keys};
            const auto flow = [&](console::Console& console, std::span<std::uint8_t> buffer) {
                coder::main_flow(console, coder::encoder, coder::PassSetup{files, "data.txt", buffer, buffer.size()});
            };
            const test_support::RunOutcome outcome = test_support::run_flow(test, flow, "KORVALT ", 256);
            if (outcome.exit_status != c.exit_status) return wrong_exit_status;
            for (const int flag : files.seen) {
                if (flag != 0) return file_operation_dumpable;
            }
            if (c.pass && files.seen.empty()) return no_file_operation;
            if (!c.pass && !files.seen.empty()) return file_operation_without_a_pass;
            return dumpable() == 0 ? as_expected : dumpable_after_the_run;
        });
        ASSERT_GT(child, 0);
        const int status = test_support::wait_for_child(child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), as_expected);
    }
}

}  // namespace
