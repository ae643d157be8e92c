// The key held out of reach: the dumpable flag while it is held, storage
// wiped to its whole capacity in place, and the keys taken from the
// keyboard forgotten while those not yet taken stay.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/io.hpp"
#include "platform/key_input.hpp"
#include "platform/secrets.hpp"

namespace {

using platform::Key;
using platform::KeyKind;

int dumpable() { return prctl(PR_GET_DUMPABLE, 0, 0, 0, 0); }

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

TEST(HeldSecret, NotDumpableWhileHeldThenAsBefore) {
    for (const int before : {1, 0}) {
        SCOPED_TRACE(before == 1 ? "dumpable before" : "not dumpable before");
        ASSERT_EQ(prctl(PR_SET_DUMPABLE, before, 0, 0, 0), 0);
        {
            const platform::HeldSecret held;
            EXPECT_EQ(dumpable(), 0);
            EXPECT_FALSE(platform::process_dumpable());
            {
                // Held again inside (a second key): still not dumpable
                // when the inner one goes.
                const platform::HeldSecret inner;
            }
            EXPECT_EQ(dumpable(), 0);
        }
        EXPECT_EQ(dumpable(), before);
        EXPECT_EQ(platform::process_dumpable(), before == 1);
    }
    prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
}

TEST(Wipe, StringStorageZeroedToItsCapacityInPlace) {
    struct Case {
        const char* name;
        std::string content;    // what the storage held first
        std::size_t length;     // what is left of it when it is wiped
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

    std::vector<Key> keys = {{KeyKind::Char, 'A'}, {KeyKind::Char, 'B'}, {KeyKind::Char, 'C'}};
    keys.resize(1);
    const std::size_t key_capacity = keys.capacity();
    platform::wipe_spare(keys);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0], (Key{KeyKind::Char, 'A'}));
    const std::vector<std::uint8_t> key_bytes = storage_bytes(keys.data(), key_capacity);
    EXPECT_TRUE(all_zero(std::vector<std::uint8_t>(key_bytes.begin() + sizeof(Key), key_bytes.end())));
}

TEST(Wipe, SpanZeroed) {
    std::vector<std::uint8_t> bytes = {1, 2, 3, 4, 5};
    platform::wipe(std::span(bytes).subspan(1, 3));
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{1, 0, 0, 0, 5}));
}

// The decoded keys with the character `ch`, anywhere in the storage.
bool storage_holds(const platform::KeyInput& input, std::uint8_t ch) {
    const std::vector<std::uint8_t> bytes = storage_bytes(input.ready.data(), input.ready.capacity());
    for (std::size_t i = 0; i + sizeof(Key) <= bytes.size(); i += sizeof(Key)) {
        Key key;
        std::memcpy(&key, bytes.data() + i, sizeof(Key));
        if (key == Key{KeyKind::Char, ch}) return true;
    }
    return false;
}

TEST(KeyInput, TakenKeysForgottenTheOthersKeptInOrder) {
    int ends[2] = {-1, -1};
    ASSERT_EQ(pipe(ends), 0);
    // One read: the key code, Enter, and what was typed ahead after it.
    platform::write_all(ends[1], "5AC3\rxy");
    close(ends[1]);
    platform::KeyInput input = platform::make_key_input(ends[0], false);
    for (const Key expected : {Key{KeyKind::Char, '5'}, Key{KeyKind::Char, 'A'}, Key{KeyKind::Char, 'C'},
                               Key{KeyKind::Char, '3'}, Key{KeyKind::Enter, 0}}) {
        ASSERT_EQ(platform::read_key(input), expected);
    }
    ASSERT_TRUE(storage_holds(input, '5'));
    platform::forget_taken_keys(input);
    for (const char ch : {'5', 'A', 'C', '3'}) {
        EXPECT_FALSE(storage_holds(input, static_cast<std::uint8_t>(ch))) << ch;
    }
    EXPECT_EQ(platform::read_key(input), (Key{KeyKind::Char, 'x'}));
    EXPECT_EQ(platform::read_key(input), (Key{KeyKind::Char, 'y'}));
    EXPECT_EQ(platform::read_key(input), std::nullopt);
    // Once every key is taken and the next read finds the end, none stays.
    EXPECT_FALSE(storage_holds(input, 'x'));
    close(ends[0]);
}

}  // namespace
