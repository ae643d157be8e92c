// The buffers that hold the key, from the typed line to the expanded key:
// each locked in memory where it is made, and none freed, nor left at the
// end of a run, with a trace of what was typed at the key prompt, whichever
// way the run ends. Freed blocks are looked at as they are freed: this
// executable has its own operator new and delete, which look into every
// block freed while a case watches.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "coder/file_pass.hpp"
#include "coder/key_entry.hpp"
#include "coder/program.hpp"
#include "coder/program_flow.hpp"
#include "coder/transform.hpp"
#include "console/console.hpp"
#include "support/fake_files.hpp"
#include "support/locked_pages.hpp"
#include "support/process.hpp"
#include "support/read_all.hpp"
#include "support/test_console.hpp"

namespace {

// A trace: this many bytes of a secret, next to each other (a string, the
// key bytes) or one to a decoded key (a Key is two bytes, its character
// second).
constexpr std::size_t trace_bytes = 8;
constexpr std::array<std::size_t, 2> strides = {1, sizeof(platform::Key)};

// What a case watches for. Set up before `watching` is set, and left alone
// while it is: the freeing threads only read it.
struct Watch {
    std::vector<std::string> secrets;
    std::array<std::uint8_t, 1 << 16> starts{};  // first two bytes of a trace, at any stride
    std::atomic<bool> watching{false};
    std::atomic<int> report_fd{-1};
    std::atomic<int> traces{0};
};

Watch watch;

bool trace_at(const std::uint8_t* bytes, std::size_t at, std::size_t stride, const std::string& secret) {
    for (std::size_t from = 0; from + trace_bytes <= secret.size(); ++from) {
        std::size_t i = 0;
        while (i < trace_bytes && bytes[at + i * stride] == static_cast<std::uint8_t>(secret[from + i])) ++i;
        if (i == trace_bytes) return true;
    }
    return false;
}

// Counts the traces in the bytes and tells the parent of each, with no
// allocation: this runs inside operator delete.
void look_into(const void* data, std::size_t size, const char* where) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (const std::size_t stride : strides) {
        const std::size_t span = (trace_bytes - 1) * stride + 1;
        for (std::size_t at = 0; at + span <= size; ++at) {
            if (watch.starts[static_cast<std::size_t>(bytes[at]) << 8 | bytes[at + stride]] == 0) continue;
            for (std::size_t s = 0; s < watch.secrets.size(); ++s) {
                if (!trace_at(bytes, at, stride, watch.secrets[s])) continue;
                watch.traces.fetch_add(1);
                char line[160];
                const int length =
                    std::snprintf(line, sizeof line, "secret %zu in %s of %zu bytes at byte %zu, %zu apart\n", s, where,
                                  size, at, stride);
                if (length > 0) [[maybe_unused]]
                    const ssize_t put = ::write(watch.report_fd.load(), line, static_cast<std::size_t>(length));
                return;
            }
        }
    }
}

// The secrets are copied before the watch starts, and stay to the end of
// the process: no copy of them is freed while it watches.
void start_watching(const std::vector<std::string>& secrets, int report_fd) {
    watch.secrets = secrets;
    watch.starts.fill(0);
    for (const std::string& secret : watch.secrets) {
        for (std::size_t from = 0; from + 1 < secret.size(); ++from) {
            watch.starts[static_cast<std::size_t>(static_cast<std::uint8_t>(secret[from])) << 8 |
                         static_cast<std::uint8_t>(secret[from + 1])] = 1;
        }
    }
    watch.report_fd.store(report_fd);
    watch.watching.store(true);
}

void stop_watching() { watch.watching.store(false); }

void on_free(void* data) {
    if (data != nullptr && watch.watching.load()) look_into(data, malloc_usable_size(data), "a freed block");
}

// Every block starts as zeros: what the watch finds in one was written
// there by its owner, not left by an earlier owner of the same memory (the
// case's own setting up, which made the secrets).
void* allocate(std::size_t size) noexcept {
    void* const data = std::malloc(size == 0 ? 1 : size);
    if (data != nullptr) std::memset(data, 0, malloc_usable_size(data));
    return data;
}

}  // namespace

// This operator new and the operator delete below are not inlined: where
// GCC sees the malloc inside one beside the other at a call site, or the
// free inside the other beside an operator new, it takes the pair for a
// mismatch (-Wmismatched-new-delete). Kept out of line, every call site
// pairs operator new with operator delete, as it does.
[[gnu::noinline]] void* operator new(std::size_t size) {
    if (void* data = allocate(size)) return data;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
[[gnu::noinline]] void operator delete(void* data) noexcept {
    on_free(data);
    std::free(data);
}
void operator delete[](void* data) noexcept { ::operator delete(data); }
void operator delete(void* data, std::size_t) noexcept { ::operator delete(data); }
void operator delete[](void* data, std::size_t) noexcept { ::operator delete(data); }
void operator delete(void* data, const std::nothrow_t&) noexcept { ::operator delete(data); }
void operator delete[](void* data, const std::nothrow_t&) noexcept { ::operator delete(data); }

namespace {

std::string random_bytes(std::size_t count, std::uint64_t seed) {
    std::mt19937_64 random{seed};
    std::string bytes(count, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    return bytes;
}

std::string key_code(const std::string& key) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string code;
    for (const char byte : key) {
        code += digits[static_cast<std::uint8_t>(byte) >> 4];
        code += digits[static_cast<std::uint8_t>(byte) & 0x0F];
    }
    return code;
}

std::vector<std::uint8_t> as_bytes(const std::string& text) { return {text.begin(), text.end()}; }

// What a watch in a child found: its exit status, and a line for each
// trace it wrote to the report descriptor `body` is given.
struct Watched {
    int status = -1;
    std::string found;
};

Watched watched_in_child(const std::function<int(int report_fd)>& body) {
    int report[2] = {-1, -1};
    if (pipe(report) != 0) return {};
    const pid_t child = test_support::run_in_child([&]() -> int {
        close(report[0]);
        return body(report[1]);
    });
    close(report[1]);
    Watched watched;
    if (child > 0) {
        watched.found = test_support::read_all(report[0]);
        watched.status = test_support::wait_for_child(child);
    }
    close(report[0]);
    return watched;
}

TEST(KeyWiped, NoBufferFreedOrLeftAtTheEndOfARunHoldsATraceOfIt) {
    const std::string key = random_bytes(100, 1);
    const std::string code = key_code(key);
    const std::string long_key = random_bytes(127, 2);
    const std::string rejected_odd = key_code(random_bytes(100, 3)).substr(1);
    const std::string rejected_comma = key_code(random_bytes(50, 4)) + "," + key_code(random_bytes(50, 5));
    const std::string broken_off = key_code(random_bytes(90, 6));
    // Refused at its last digit, a lower-case one, once the key string
    // before it is made.
    const std::string refused_late_key = random_bytes(120, 7);
    const std::string refused_late = key_code(refused_late_key) + "0a";
    struct Case {
        const char* name;
        std::string keys;
        std::vector<std::string> secrets;
        std::size_t block_bytes = 4096;  // the whole buffer: one block, no reader ahead
        int read_error = 0;              // a read at 1000 and after fails with it
        int exit_status = 0;
    };
    const std::vector<Case> cases = {
        {"a normal end", "ENC\r" + code + "\r", {code, key}},
        {"a normal end with the reader ahead",
         "ENC\r" + key_code(long_key) + "\r",
         {key_code(long_key), long_key},
         1024},
        {"the break key half-way through a key code, after one refused for a comma",
         "ENC\r" + rejected_comma + "\r" + broken_off + "\x03",
         {rejected_comma, broken_off},
         4096,
         0,
         130},
        {"a pass that failed part way, after an odd key code and one refused at its end",
         "ENC\r" + rejected_odd + "\r" + refused_late + "\r" + code + "\r",
         {rejected_odd, refused_late, refused_late_key, code, key},
         1024,
         EIO,
         57},
        {"the end of the keys half-way through a key code", "ENC\r" + broken_off, {broken_off}, 4096, 0, 130},
        {"a quoted key code, after one refused for what follows its quote",
         "ENC\r\"" + broken_off + "\"x\r\"" + code + "\"\r",
         {broken_off, code, key},
         4096,
         0,
         0},
        // The most keys one read of 4096 bytes gives: an Esc held over from
        // the read before, then a control byte (Esc and Backspace), then a
        // key each; the key code is among them.
        {"4097 keys from one read, after an Esc held over",
         "ENC\r" + std::string(4091, 'x') + "\x1b" + "\x7f" + code + "\r" + std::string(4096 - 2 - code.size(), 'x'),
         {code, key}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // In a child: from the key prompt on the process cannot be dumped.
        const Watched watched = watched_in_child([&](int report_fd) -> int {
            int exit_status = -1;
            {
                fake::FakeFiles files;
                files.add_file("data.txt", as_bytes(random_bytes(3000, 8)));
                if (c.read_error != 0) files.fail_read_at_or_after(1000, c.read_error);
                test_support::TestConsole test{c.keys};
                start_watching(c.secrets, report_fd);
                const auto flow = [&](console::Console& console, std::span<std::uint8_t> buffer) {
                    coder::main_flow(console, coder::encoder,
                                     coder::PassSetup{files, "data.txt", buffer, c.block_bytes});
                };
                exit_status = test_support::run_flow(test, flow, "KORVALT ", 4096).exit_status;
                // What the key input still holds once the run has ended.
                const platform::KeyInput& input = test.console.input;
                look_into(input.ready.data(), input.ready.capacity() * sizeof(platform::Key), "the decoded keys");
                look_into(input.bytes_read.data(), input.bytes_read.size(), "the read buffer");
            }
            stop_watching();
            return exit_status == c.exit_status ? watch.traces.load() : 100 + exit_status;
        });
        ASSERT_TRUE(WIFEXITED(watched.status));
        ASSERT_LT(WEXITSTATUS(watched.status), 100)
            << "the run ended with status " << WEXITSTATUS(watched.status) - 100;
        EXPECT_EQ(WEXITSTATUS(watched.status), 0) << watched.found;
    }
}

// The watch itself finds what is left in a block that is freed unwiped.
TEST(KeyWiped, ABlockFreedWithTheKeyInItIsFound) {
    const std::string key = random_bytes(40, 9);
    const Watched watched = watched_in_child([&](int report_fd) -> int {
        auto* const block =
            new std::vector<std::uint8_t>(as_bytes("some bytes before " + key.substr(5, 10) + " and after"));
        const std::vector<std::string> secrets = {key};
        start_watching(secrets, report_fd);
        delete block;
        stop_watching();
        return watch.traces.load();
    });
    ASSERT_TRUE(WIFEXITED(watched.status));
    EXPECT_EQ(WEXITSTATUS(watched.status), 1);
    EXPECT_NE(watched.found.find("secret 0 in a freed block"), std::string::npos) << watched.found;
}

// Whether the answer read from `typed` is `code` in locked storage; the
// key input made before it is unlocked, so that only what the reading
// locks counts.
std::optional<bool> answer_locked(const std::string& typed, const std::string& code) {
    test_support::TestConsole test{typed};
    if (munlockall() != 0) return std::nullopt;
    const std::optional<std::string> answer = console::read_answer(test.console, "", console::Echo::masked);
    if (answer != code) return std::nullopt;
    return test_support::locked(answer->data(), answer->capacity() + 1);
}

TEST(KeptInMemory, EachBufferOfTheKeyIsLockedWhereItIsMade) {
    if (const auto reason = test_support::locking_unavailable()) GTEST_SKIP() << *reason;
    const std::string key = random_bytes(100, 10);
    const std::string code = key_code(key);
    struct Case {
        const char* name;
        // Unlocks all, makes the buffer and tells whether its storage is
        // locked; nullopt when it could not tell.
        std::function<std::optional<bool>()> made;
    };
    const std::vector<Case> cases = {
        {"the key string",
         [&] {
             if (munlockall() != 0) return std::optional<bool>();
             const std::optional<std::vector<std::uint8_t>> made = coder::key_string(code);
             if (!made) return std::optional<bool>();
             return test_support::locked(made->data(), made->capacity());
         }},
        {"the expanded key",
         [&] {
             if (munlockall() != 0) return std::optional<bool>();
             const coder::KeyStream stream = coder::make_key_stream(as_bytes(key));
             return test_support::locked(stream.expanded.data(), stream.expanded.capacity());
         }},
        {"the line typed, as the answer", [&] { return answer_locked(code + "\r", code); }},
        {"a quoted line, as the answer", [&] { return answer_locked("\"" + code + "\"\r", code); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.made(), std::optional<bool>(true));
    }
}

}  // namespace
