// The key held out of reach: the process not dumpable from then on,
// storage locked out of swap and wiped to its whole capacity in place, and
// the keys taken from the keyboard forgotten while those not yet taken
// stay.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/io.hpp"
#include "platform/key_input.hpp"
#include "platform/secrets.hpp"
#include "support/locked_pages.hpp"
#include "support/process.hpp"

namespace {

// Keys read one byte a character, as in a locale that is not UTF-8.
const platform::GlyphTable& single_byte_glyphs = platform::glyph_table(platform::CharacterSet::single_byte);

using platform::Key;
using platform::KeyKind;

// The raw bytes of a storage, up to its capacity.
template <typename T>
std::vector<std::uint8_t> storage_bytes(const T* data, std::size_t capacity) {
    std::vector<std::uint8_t> bytes(capacity * sizeof(T));
    std::memcpy(bytes.data(), data, bytes.size());
    return bytes;
}

bool all_zero(const std::vector<std::uint8_t>& bytes) {
    for (const std::uint8_t byte : bytes) {
        if (byte != 0) return false;
    }
    return true;
}

TEST(KeptOutOfDumps, NotDumpableFromThenOn) {
    // In a child: the flag is never set back, and this process must stay
    // dumpable for the checkers that look into it at its end.
    const pid_t child = test_support::run_in_child([] {
        if (prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 1) return 1;
        platform::keep_out_of_dumps();
        if (prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) return 2;
        // A second key typed: still not dumpable.
        platform::keep_out_of_dumps();
        return prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 ? 0 : 3;
    });
    ASSERT_GT(child, 0);
    const int status = test_support::wait_for_child(child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not dumpable before, 2: dumpable after, 3: dumpable after the second";
}

TEST(Wipe, StringStorageZeroedToItsCapacityInPlace) {
    struct Case {
        const char* name;
        std::string content;  // what the storage held first
        std::size_t length;   // what is left of it when it is wiped
    };
    const std::vector<Case> cases = {
        {"short, in the string itself", "0A1B2C3D", 8},
        {"short, cut from a longer one", "0A1B2C3D4E5F", 2},
        {"long, on the heap", std::string(200, 'F'), 200},
        {"long, cut to nothing", std::string(200, 'E'), 0},
        {"empty", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = c.content;
        text.resize(c.length);
        const char* const data = text.data();
        const std::size_t capacity = text.capacity();
        platform::wipe(text);
        EXPECT_TRUE(text.empty());
        EXPECT_EQ(text.data(), data) << "the storage moved: a copy stays where it was";
        EXPECT_EQ(text.capacity(), capacity);
        EXPECT_TRUE(all_zero(storage_bytes(text.data(), capacity)));
    }
}

TEST(Wipe, VectorStorageZeroedToItsCapacityInPlace) {
    std::vector<std::uint8_t> key = {0x5A, 0xC3, 0x01, 0x7F, 0x80, 0xFF};
    key.reserve(64);
    key.resize(2);
    const std::uint8_t* const data = key.data();
    const std::size_t capacity = key.capacity();
    platform::wipe(key);
    EXPECT_TRUE(key.empty());
    EXPECT_EQ(key.data(), data);
    EXPECT_TRUE(all_zero(storage_bytes(key.data(), capacity)));
}

TEST(Wipe, SpareStorageZeroedAndTheContentKept) {
    std::string text = "0A1B2C3D4E5F6A7B8C9D";
    text.resize(4);
    const std::size_t capacity = text.capacity();
    platform::wipe_spare(text);
    EXPECT_EQ(text, "0A1B");
    const std::vector<std::uint8_t> bytes = storage_bytes(text.data(), capacity);
    EXPECT_TRUE(all_zero(std::vector<std::uint8_t>(bytes.begin() + 4, bytes.end())));

    std::vector<Key> keys = {{KeyKind::character, 'A'}, {KeyKind::character, 'B'}, {KeyKind::character, 'C'}};
    keys.resize(1);
    const std::size_t key_capacity = keys.capacity();
    platform::wipe_spare(keys);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0], (Key{KeyKind::character, 'A'}));
    const std::vector<std::uint8_t> key_bytes = storage_bytes(keys.data(), key_capacity);
    EXPECT_TRUE(all_zero(std::vector<std::uint8_t>(key_bytes.begin() + sizeof(Key), key_bytes.end())));
}

TEST(Wipe, TheBytesGivenZeroedAndNoOthers) {
    std::vector<std::uint8_t> bytes = {1, 2, 3, 4, 5};
    platform::wipe_bytes(bytes.data() + 1, 3);
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{1, 0, 0, 0, 5}));
}

TEST(KeptInMemory, ThePagesOfTheBytesAndNoOthersAreLocked) {
    if (const auto reason = test_support::locking_unavailable()) GTEST_SKIP() << *reason;
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    auto* const pages =
        static_cast<std::uint8_t*>(mmap(nullptr, 4 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(test_support::locked(pages, 4 * page), std::optional<bool>(false));
    // From within the second page to within the third.
    platform::keep_in_memory(pages + page + 100, page);
    EXPECT_EQ(test_support::locked(pages, 1), std::optional<bool>(false));
    EXPECT_EQ(test_support::locked(pages + page, 2 * page), std::optional<bool>(true));
    EXPECT_EQ(test_support::locked(pages + 3 * page, 1), std::optional<bool>(false));
    munmap(pages, 4 * page);
}

TEST(KeptInMemory, TheKeyInputsStoragesAreLockedWhenMade) {
    if (const auto reason = test_support::locking_unavailable()) GTEST_SKIP() << *reason;
    int ends[2] = {-1, -1};
    ASSERT_EQ(pipe(ends), 0);
    // Nothing locked before: what is locked after was locked by the input.
    ASSERT_EQ(munlockall(), 0);
    const platform::KeyInput input = platform::make_key_input(ends[0], false, single_byte_glyphs);
    ASSERT_GT(input.ready.capacity(), 0u);
    ASSERT_GT(input.bytes_read.size(), 0u);
    EXPECT_EQ(test_support::locked(input.ready.data(), input.ready.capacity() * sizeof(Key)), std::optional<bool>(true))
        << "the decoded keys";
    EXPECT_EQ(test_support::locked(input.bytes_read.data(), input.bytes_read.size()), std::optional<bool>(true))
        << "the read buffer";
    close(ends[0]);
    close(ends[1]);
}

// The decoded keys with the character `ch`, anywhere in the storage.
bool storage_holds(const platform::KeyInput& input, std::uint8_t ch) {
    const std::vector<std::uint8_t> bytes = storage_bytes(input.ready.data(), input.ready.capacity());
    for (std::size_t i = 0; i + sizeof(Key) <= bytes.size(); i += sizeof(Key)) {
        Key key;
        std::memcpy(&key, bytes.data() + i, sizeof(Key));
        if (key == Key{KeyKind::character, ch}) return true;
    }
    return false;
}

TEST(KeyInput, TakenKeysForgottenTheOthersKeptInOrder) {
    int ends[2] = {-1, -1};
    ASSERT_EQ(pipe(ends), 0);
    // One read: the key code, Enter, and what was typed ahead after it.
    platform::write_all(ends[1], "5AC3\rxy");
    close(ends[1]);
    platform::KeyInput input = platform::make_key_input(ends[0], false, single_byte_glyphs);
    const std::vector<Key> typed = {
        {KeyKind::character, '5'}, {KeyKind::character, 'A'}, {KeyKind::character, 'C'},  // the key code
        {KeyKind::character, '3'}, {KeyKind::enter, 0},
    };
    for (const Key expected : typed) {
        ASSERT_EQ(platform::read_key(input), expected);
    }
    ASSERT_TRUE(storage_holds(input, '5'));
    EXPECT_TRUE(all_zero(input.bytes_read)) << "the bytes read stay in the read buffer";
    platform::forget_taken_keys(input);
    for (const char ch : {'5', 'A', 'C', '3'}) {
        EXPECT_FALSE(storage_holds(input, static_cast<std::uint8_t>(ch))) << ch;
    }
    EXPECT_EQ(platform::read_key(input), (Key{KeyKind::character, 'x'}));
    EXPECT_EQ(platform::read_key(input), (Key{KeyKind::character, 'y'}));
    EXPECT_EQ(platform::read_key(input), std::nullopt);
    // Once every key is taken and the next read finds the end, none stays.
    EXPECT_FALSE(storage_holds(input, 'x'));
    close(ends[0]);
}

}  // namespace
