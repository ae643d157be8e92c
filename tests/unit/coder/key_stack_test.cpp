// The key bytes the transform leaves on a stack: the frames of the block
// transform lay the key out (an unoptimised build spills its vector
// registers), and once the pass is over nothing of them may stay, neither
// below the main thread's frames nor on the stack of an exited reader
// thread, which the thread library keeps for the next thread it starts.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "coder/file_pass.hpp"
#include "coder/transform.hpp"
#include "platform/files.hpp"
#include "support/scratch.hpp"
#include "support/test_console.hpp"

namespace {

using coder::Direction;

// Deeper than the pass's frames go, in every build.
constexpr std::size_t looked_at = 128 * 1024;
constexpr std::size_t trace_bytes = 8;

std::vector<std::uint8_t> random_bytes(std::size_t count, std::uint64_t seed) {
    std::mt19937_64 random{seed};
    std::vector<std::uint8_t> bytes(count);
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
    return bytes;
}

// The key as the pass lays it out, long enough for every trace of it to
// start at some offset: trace_bytes bytes from any key position.
std::vector<std::uint8_t> laid_out(const std::vector<std::uint8_t>& key) {
    std::vector<std::uint8_t> out;
    while (out.size() < key.size() + trace_bytes) out.insert(out.end(), key.begin(), key.end());
    return out;
}

// Whether the stack below the caller's frame holds a trace of the key:
// what earlier, deeper calls left there. Not inlined, so that the array
// lies below the caller.
[[gnu::noinline]] bool stack_below_holds(const std::vector<std::uint8_t>& laid, std::size_t key_length) {
    std::array<std::uint8_t, looked_at> below;  // not set: what was there
    const volatile std::uint8_t* seen = below.data();
    std::vector<std::uint8_t> copy(below.size());
    for (std::size_t i = 0; i < below.size(); ++i) copy[i] = seen[i];
    // Byte by byte: a library compare would take the key into vector
    // registers, which the next lazy binding saves on this very stack.
    const std::uint8_t* const bytes = copy.data();
    const std::uint8_t* const traces = laid.data();
    for (std::size_t at = 0; at + trace_bytes <= copy.size(); ++at) {
        for (std::size_t from = 0; from < key_length; ++from) {
            std::size_t same = 0;
            while (same < trace_bytes && bytes[at + same] == traces[from + same]) ++same;
            if (same == trace_bytes) return true;
        }
    }
    return false;
}

// The key's bytes put on this thread's stack, as a frame that holds them
// and does not wipe them leaves them.
[[gnu::noinline]] void leave_on_stack(const std::vector<std::uint8_t>& laid) {
    std::array<volatile std::uint8_t, 256> frame{};
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = laid[i % laid.size()];
}

// The same from a frame below this one, as the transform's frames lie below
// the steps that call it.
[[gnu::noinline]] void leave_further_down(const std::vector<std::uint8_t>& laid) {
    std::array<volatile std::uint8_t, 64> frame{};
    frame[0] = 1;
    leave_on_stack(laid);
}

// Whether a thread started now finds a trace of the key on its stack: the
// one the thread library kept from the thread that exited last.
bool next_thread_finds(const std::vector<std::uint8_t>& laid, std::size_t key_length) {
    bool found = false;
    std::thread([&] { found = stack_below_holds(laid, key_length); }).join();
    return found;
}

// A pass over a file of random bytes with a buffer of `slots` blocks: one
// is read and written in turn on this thread, more put a reader thread
// ahead. On the real files: their calls are the shallow ones a run makes,
// so the frames after the last transform leave its traces as they are.
// Returns whether the stack below the pass's caller held a trace once it
// returned.
bool run_pass(const std::vector<std::uint8_t>& key, std::size_t slots) {
    const test_support::ScratchDir dir;
    const std::vector<std::uint8_t> input = random_bytes(200000, 3);
    test_support::write_file(dir / "data.txt", std::string(input.begin(), input.end()));
    test_support::TestConsole test{""};
    const std::vector<std::uint8_t> laid = laid_out(key);
    bool held = false;
    const auto flow = [&](console::Console& console, std::span<std::uint8_t> buffer) {
        const coder::PassSetup setup{platform::system_files(), dir / "data.txt", buffer, 4096};
        coder::run_file_pass(console, setup, Direction::add, key, "ENC");
        held = stack_below_holds(laid, key.size());
    };
    EXPECT_EQ(test_support::run_flow(test, flow, "KORVTEST", slots * 4096).exit_status, 0);
    return held;
}

TEST(KeyOnTheStack, TheWatchFindsWhatAFrameLeft) {
    const std::vector<std::uint8_t> key = random_bytes(20, 1);
    const std::vector<std::uint8_t> laid = laid_out(key);
    leave_further_down(laid);
    EXPECT_TRUE(stack_below_holds(laid, key.size()));
    std::thread([&] { leave_on_stack(laid); }).join();
    EXPECT_TRUE(next_thread_finds(laid, key.size()));
}

TEST(KeyOnTheStack, TheWipeReachesWhatAFrameLeft) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer's run time is called for each store of the wipe, and its frames, below the "
                    "wiped stack, keep what the vector registers held";
#endif
    const std::vector<std::uint8_t> key = random_bytes(20, 9);
    const std::vector<std::uint8_t> laid = laid_out(key);
    leave_further_down(laid);
    coder::wipe_transform_traces();
    EXPECT_FALSE(stack_below_holds(laid, key.size()));
}

TEST(KeyOnTheStack, NoneStaysOnceThePassIsOver) {
    struct Case {
        const char* name;
        std::size_t slots;
    };
    const std::vector<Case> cases = {{"in turn on this thread", 1}, {"with a reader thread ahead", 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> key = random_bytes(20, 2 + c.slots);
        const std::vector<std::uint8_t> laid = laid_out(key);
        EXPECT_FALSE(run_pass(key, c.slots)) << "below this thread's frames";
        EXPECT_FALSE(next_thread_finds(laid, key.size())) << "on the stack of the thread that ran last";
    }
}

}  // namespace
