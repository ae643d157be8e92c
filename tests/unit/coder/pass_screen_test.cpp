// The terminal is never behind the screen model when the pass does
// something that can wait: every open, read, write, length, cut and close
// of a file finds the last frame drawn equal to the model, so the key echo
// and each figure are on the terminal while a slow disk keeps the pass
// waiting.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "coder/file_pass.hpp"
#include "coder/transform.hpp"
#include "console/console.hpp"
#include "console/run_end.hpp"
#include "console/screen.hpp"
#include "support/byte_pattern.hpp"
#include "support/fake_files.hpp"
#include "support/test_console.hpp"

namespace {

using coder::Direction;

// At every call made on the thread that draws, notes the call when the
// terminal shows something other than the model.
class DrawnBeforeEachCall : public fake::ForwardingFiles {
public:
    DrawnBeforeEachCall(fake::FakeFiles& inner, const console::Console& console)
        : ForwardingFiles(inner), console_(console) {}

    std::vector<std::string> stale;  // the calls that found the terminal behind
    int checked = 0;

    int open(const std::string& path, platform::OpenFor mode, std::uint32_t permissions) override {
        check("open " + path);
        return ForwardingFiles::open(path, mode, permissions);
    }
    std::int64_t read_at(int fd, std::uint8_t* data, std::size_t count, std::int64_t offset) override {
        check("read at " + std::to_string(offset));
        return ForwardingFiles::read_at(fd, data, count, offset);
    }
    std::int64_t write_at(int fd, const std::uint8_t* data, std::size_t count, std::int64_t offset) override {
        check("write at " + std::to_string(offset));
        return ForwardingFiles::write_at(fd, data, count, offset);
    }
    int truncate(int fd, std::int64_t length) override {
        check("truncate");
        return ForwardingFiles::truncate(fd, length);
    }
    int close(int fd) override {
        check("close");
        return ForwardingFiles::close(fd);
    }

private:
    void check(const std::string& call) {
        if (std::this_thread::get_id() != drawing_thread_) return;
        ++checked;
        const platform::Display& display = std::get<platform::Display>(console_.output);
        const platform::ScreenView view = console::view_of(console_.screen);
        const bool same_cells =
            std::equal(display.shown.begin(), display.shown.end(), view.cells.begin(), view.cells.end());
        const bool same_cursor =
            display.shown_cursor_row == view.cursor_row && display.shown_cursor_col == view.cursor_col;
        if (!same_cells || !same_cursor) stale.push_back(call);
    }

    const console::Console& console_;
    std::thread::id drawing_thread_ = std::this_thread::get_id();
};

TEST(PassScreen, TerminalShowsTheModelBeforeEveryFileCall) {
    struct Case {
        const char* name;
        std::size_t size;
        std::string extension;
        bool longer_output;
        int expected_status;
    };
    const std::vector<Case> cases = {
        {"three blocks and a bit, new output", 3 * 4096 + 100, "ENC", false, 0},
        {"three blocks, in place", 3 * 4096, "TXT", false, 0},
        {"two blocks over a longer output", 2 * 4096, "ENC", true, 0},
        {"empty input", 0, "ENC", false, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::FakeFiles files;
        files.add_file("data.txt", test_support::pattern_bytes(c.size));
        if (c.longer_output) files.add_file("data.ENC", test_support::pattern_bytes(c.size + 5000, 2));
        test_support::TestConsole test{""};
        test_support::capture_display(test);
        DrawnBeforeEachCall watched{files, test.console};
        const std::vector<std::uint8_t> key = {1, 2, 3};
        const auto flow = [&](console::Console& console, std::span<std::uint8_t> buffer) {
            console::write_text_line(console, "title");
            console::write_text_line(console, "extension");
            console::write_text_line(console, "key");
            console::write_text_line(console, "***");
            const coder::PassSetup setup{watched, "data.txt", buffer, buffer.size()};
            coder::run_file_pass(console, setup, Direction::add, key, c.extension);
            console::end_run();
        };
        const test_support::RunOutcome outcome = test_support::run_flow(test, flow, "KORVTEST", 4096);
        EXPECT_EQ(outcome.exit_status, c.expected_status) << outcome.report;
        EXPECT_GT(watched.checked, 0);
        EXPECT_TRUE(watched.stale.empty())
            << "first stale call: " << watched.stale.front() << " of " << watched.stale.size();
    }
}

}  // namespace
