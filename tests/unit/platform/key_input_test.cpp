// Keys read from real descriptors: a pipe whose bytes count as typed, and
// a pseudo-terminal in raw mode.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/clock.hpp"
#include "platform/io.hpp"
#include "platform/key_input.hpp"
#include "platform/keys.hpp"
#include "platform/terminal.hpp"
#include "pty_pair.hpp"

namespace {

// Keys read one byte a character, as in a locale that is not UTF-8.
const platform::GlyphTable& single_byte_glyphs = platform::glyph_table(platform::CharacterSet::single_byte);

using platform::Key;
using platform::KeyKind;

// Keys other than characters are written with 0 as their character value throughout the expected
// lists.
Key k(KeyKind kind) { return {kind, 0}; }
Key ch(unsigned char c) { return {KeyKind::character, c}; }

// A pipe holding `bytes`, its writing end closed: the read end.
int pipe_with(const std::string& bytes) {
    int ends[2] = {-1, -1};
    // The callers check for the -1 with ASSERT_GE before they build a KeyInput.
    if (pipe(ends) != 0) {
        return -1;
    }
    // Nothing reads the pipe yet, so the bytes have to fit its buffer; a much longer string would
    // block here.
    platform::write_all(ends[1], bytes);
    // With the writing end closed, the reader meets the end of input after the last byte instead
    // of waiting for more.
    close(ends[1]);
    return ends[0];
}

// Runs until read_key returns nothing, so it suits input that ends, such as these pipes, and not
// an open terminal.
std::vector<Key> read_all(platform::KeyInput& input) {
    std::vector<Key> keys;
    while (const std::optional<Key> key = platform::read_key(input)) {
        keys.push_back(*key);
    }
    return keys;
}

TEST(KeyInput, PipeGivesItsKeysThenTheEnd) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<Key> keys;
    };
    // The end of input settles what is pending: a lone Esc becomes the Esc key, while a sequence
    // that has begun gives nothing.
    const std::vector<Case> cases = {
        {"empty input", "", {}},
        {"a line", "ab\r\n", {ch('a'), ch('b'), k(KeyKind::enter)}},
        {"a sequence", "a\x1b[Db", {ch('a'), k(KeyKind::left), ch('b')}},
        {"Esc at the very end", "a\x1b", {ch('a'), k(KeyKind::esc)}},
        {"unfinished sequence at the end is dropped", "a\x1b[1;", {ch('a')}},
        {"Ctrl-C is a key", "\x03", {k(KeyKind::break_key)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = pipe_with(c.bytes);
        ASSERT_GE(fd, 0);
        platform::KeyInput input = platform::make_key_input(fd, false, single_byte_glyphs);
        EXPECT_EQ(read_all(input), c.keys);
        EXPECT_TRUE(input.at_end);
        EXPECT_EQ(platform::read_key(input), std::nullopt) << "the end stays the end";
        close(fd);
    }
}

// The count and the last two keys together show that no byte is lost or doubled where one read
// stops and the next begins.
TEST(KeyInput, InputLongerThanOneRead) {
    std::string bytes(10000, 'q');
    bytes += "\r";
    const int fd = pipe_with(bytes);
    ASSERT_GE(fd, 0);
    platform::KeyInput input = platform::make_key_input(fd, false, single_byte_glyphs);
    const std::vector<Key> keys = read_all(input);
    close(fd);
    ASSERT_EQ(keys.size(), 10001U);
    EXPECT_EQ(keys[9999], ch('q'));
    EXPECT_EQ(keys[10000], k(KeyKind::enter));
}

TEST(KeyInput, DiscardDropsKeysAlreadyRead) {
    const int fd = pipe_with("abc");
    ASSERT_GE(fd, 0);
    platform::KeyInput input = platform::make_key_input(fd, false, single_byte_glyphs);
    EXPECT_EQ(platform::read_key(input), ch('a'));
    platform::discard_keys(input);
    // 'b' and 'c' came through the pipe with 'a', so the next thing to read is the end.
    EXPECT_EQ(platform::read_key(input), std::nullopt);
    close(fd);
}

TEST(KeyInput, KeyWaitReturnsAtTheEndOfAPipe) {
    const int fd = pipe_with("");
    ASSERT_GE(fd, 0);
    platform::KeyInput input = platform::make_key_input(fd, false, single_byte_glyphs);
    // No key will come, so the wait has to end with the input or the test would hang.
    platform::wait_for_any_key(input);
    EXPECT_TRUE(input.at_end);
    close(fd);
}

TEST(KeyInput, KeyWaitTakesOneByteOfAPipe) {
    const int fd = pipe_with("\x03z");
    ASSERT_GE(fd, 0);
    platform::KeyInput input = platform::make_key_input(fd, false, single_byte_glyphs);
    platform::wait_for_any_key(input);
    // Only the Ctrl-C byte is taken. The 'z' is still to be read, so the end has not been reached.
    EXPECT_FALSE(input.at_end);
    EXPECT_EQ(platform::read_key(input), ch('z'));
    close(fd);
}

// A terminal in raw mode, keys typed on its other side.
class TerminalKeys : public ::testing::Test {
protected:
    // Raw mode comes before the KeyInput is made. A failed ASSERT in here makes googletest skip
    // the test body.
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        ASSERT_TRUE(platform::enter_raw_mode(pty.terminal));
        input = platform::make_key_input(pty.terminal, true, single_byte_glyphs);
    }
    // googletest calls this even after a failed SetUp, and before the pty member is destroyed.
    void TearDown() override { platform::restore_terminal(); }

    // A failed ASSERT leaves only this helper; the test that called it records the failure and
    // runs on.
    void type(const std::string& bytes) { ASSERT_TRUE(platform::write_all(pty.controller, bytes)); }

    PtyPair pty;
    platform::KeyInput input;
};

TEST_F(TerminalKeys, LoneEscBecomesEscAfterTheShortWait) {
    type("\x1b");
    const auto start = platform::Clock::now();
    EXPECT_EQ(platform::read_key(input), k(KeyKind::esc));
    // Only a lower bound is checked, so a slow machine cannot fail the test. The wait is needed
    // because an Esc byte may also be the start of a sequence.
    EXPECT_GE(platform::Clock::now() - start, std::chrono::milliseconds(40));
}

TEST_F(TerminalKeys, SequenceAndCharacters) {
    type("a\x1b[3~\r");
    EXPECT_EQ(platform::read_key(input), ch('a'));
    EXPECT_EQ(platform::read_key(input), k(KeyKind::del));
    EXPECT_EQ(platform::read_key(input), k(KeyKind::enter));
}

TEST_F(TerminalKeys, RawModeHandsOverCtrlCAndCr) {
    // In cooked mode the line discipline would turn these into SIGINT and LF.
    type("\x03\r");
    EXPECT_EQ(platform::read_key(input), k(KeyKind::break_key));
    EXPECT_EQ(platform::read_key(input), k(KeyKind::enter));
}

TEST_F(TerminalKeys, DiscardDropsWhatWasTypedAhead) {
    type("xyz");
    // Gives the bytes time to arrive at the terminal side. Any that came after the discard would
    // be read in place of 'q'.
    platform::pause_for(std::chrono::milliseconds(20));
    platform::discard_keys(input);
    type("q");
    EXPECT_EQ(platform::read_key(input), ch('q'));
}

TEST_F(TerminalKeys, KeyWaitSwallowsTheRestOfASequenceOnly) {
    // The wait has to take the three bytes of the arrow as one key press. Taking just the Esc
    // would leave '[' and 'A' to be read as characters.
    type("\x1b[Az");
    platform::wait_for_any_key(input);
    EXPECT_EQ(platform::read_key(input), ch('z'));
}

TEST_F(TerminalKeys, KeyWaitTakesAPlainByte) {
    type("\x03z");
    platform::wait_for_any_key(input);
    EXPECT_EQ(platform::read_key(input), ch('z'));
}

}  // namespace
