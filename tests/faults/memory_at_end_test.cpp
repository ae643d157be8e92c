// Too little memory while the end of a run is shown: the rows, the report
// or "*Break*" cannot be made. The run still ends through run_on_console,
// with the report of error 7, or where even that cannot be made, the text
// "Out of memory" alone, and status 7; nothing escapes to std::terminate,
// which would leave the terminal raw. An executable of its own, since its
// operator new refuses allocations while a case asks it to.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <unistd.h>
#include <new>
#include <regex>
#include <string>
#include <vector>

#include "console/run.hpp"
#include "platform/io.hpp"
#include "platform/key_input.hpp"
#include "platform/terminal.hpp"
#include "support/report_pattern.hpp"
#include "support/test_console.hpp"
#include "unit/platform/pty_pair.hpp"

namespace {

// Allocations still to refuse: -1 refuses every one.
std::atomic<int> refusals{0};

bool refuse_this_one() {
    int left = refusals.load();
    while (left != 0) {
        if (left < 0) return true;
        if (refusals.compare_exchange_weak(left, left - 1)) return true;
    }
    return false;
}

}  // namespace

void* operator new(std::size_t size) {
    if (!refuse_this_one()) {
        if (void* data = std::malloc(size == 0 ? 1 : size)) return data;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return refuse_this_one() ? nullptr : std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return ::operator new(size, tag); }
// Not inlined: where GCC sees this free beside the operator new it pairs
// with, it takes the pair for a mismatch.
[[gnu::noinline]] void operator delete(void* data) noexcept { std::free(data); }
void operator delete[](void* data) noexcept { ::operator delete(data); }
void operator delete(void* data, std::size_t) noexcept { ::operator delete(data); }
void operator delete[](void* data, std::size_t) noexcept { ::operator delete(data); }
void operator delete(void* data, const std::nothrow_t&) noexcept { ::operator delete(data); }
void operator delete[](void* data, const std::nothrow_t&) noexcept { ::operator delete(data); }

namespace {

using console::Console;
using console::EndKind;
using console::ErrorNumber;
using console::RunEnd;
using test_support::TestConsole;

enum class Shown { report_of_7, plain_text };

TEST(MemoryAtEnd, ALackOfMemoryWhileTheEndIsShownIsError7) {
    struct Case {
        const char* name;
        EndKind kind;
        ErrorNumber number;
        int refused;  // allocations refused from the end on (-1: all)
        Shown shown;
    };
    const std::vector<Case> cases = {
        {"a normal end, every allocation refused", EndKind::normal, ErrorNumber::none, -1, Shown::plain_text},
        {"a normal end, its rows refused once", EndKind::normal, ErrorNumber::none, 1, Shown::report_of_7},
        {"an error, every allocation refused", EndKind::error, ErrorNumber::disk_full, -1, Shown::plain_text},
        {"an error, its report refused once", EndKind::error, ErrorNumber::disk_full, 1, Shown::report_of_7},
        // Once for the end, once for the report of 7.
        {"an error, refused twice", EndKind::error, ErrorNumber::disk_full, 2, Shown::plain_text},
        {"a lack of memory, every allocation refused", EndKind::error, ErrorNumber::out_of_memory, -1,
         Shown::plain_text},
        {"a break, every allocation refused", EndKind::break_key, ErrorNumber::none, -1, Shown::plain_text},
        {"a break, refused once", EndKind::break_key, ErrorNumber::none, 1, Shown::report_of_7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestConsole test("");
        test.console.output = console::PlainOutput{test.console.glyphs};
        test.console.report_on_terminal = false;
        console::write_text(test.console, "Some text on the screen");
        int status = -1;
        try {
            status = console::run_on_console(test.console, "KORVTEST", [&](Console&) {
                refusals.store(c.refused);
                throw RunEnd{c.kind, c.number};
            });
        } catch (const std::bad_alloc&) {
            refusals.store(0);
            ADD_FAILURE() << "a lack of memory escaped run_on_console";
            continue;
        }
        refusals.store(0);
        EXPECT_EQ(status, 7);
        const std::string report = test_support::report_of(test);
        if (c.shown == Shown::plain_text) {
            EXPECT_EQ(report, "\nOut of memory\n");
            continue;
        }
        // The rows once, whatever was tried before, then the report of 7
        // in place of the end that could not be shown.
        const std::regex report_of_7("^Some text on the screen\n" +
                                     test_support::report_pattern("Out of memory", "KORVTEST") + "\n$");
        EXPECT_TRUE(std::regex_search(report, report_of_7)) << report;
    }
}

// The key wait comes after the report, also after one of memory run out:
// with every allocation refused, it still takes one key, a sequence whole,
// and leaves what follows unread.
TEST(MemoryAtEnd, TheKeyWaitAllocatesNothing) {
    struct Case {
        const char* name;
        bool terminal;
        std::string typed;  // the key, then a 'z' left for after the wait
    };
    const std::vector<Case> cases = {
        {"a byte of a pipe", false, "qz"},
        {"a plain key", true, "qz"},
        {"an arrow key's sequence", true, "\x1b[Az"},
        {"a sequence longer than a short string holds", true, "\x1b[1;2;3;4;5;6;7;8;9;10~z"},
        {"a UTF-8 character", true, "\xc3\xa9z"},
    };
    const platform::GlyphTable& glyphs = platform::glyph_table(platform::CharacterSet::utf8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyPair pty;
        int ends[2] = {-1, -1};
        ASSERT_TRUE(pty.ok());
        ASSERT_EQ(pipe(ends), 0);
        int fd = ends[0];
        if (c.terminal) {
            ASSERT_TRUE(platform::enter_raw_mode(pty.terminal));
            fd = pty.terminal;
        }
        platform::KeyInput input = platform::make_key_input(fd, c.terminal, glyphs);
        ASSERT_TRUE(platform::write_all(c.terminal ? pty.controller : ends[1], c.typed));
        bool escaped = false;
        refusals.store(-1);
        try {
            platform::wait_for_any_key(input);
        } catch (const std::bad_alloc&) {
            escaped = true;
        }
        refusals.store(0);
        EXPECT_FALSE(escaped) << "the key wait allocated";
        EXPECT_EQ(platform::read_key(input), (platform::Key{platform::KeyKind::character, 'z'}));
        if (c.terminal) {
            platform::restore_terminal();
        }
        close(ends[0]);
        close(ends[1]);
    }
}

}  // namespace
