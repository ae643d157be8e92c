// The key decoder, fed byte strings as a terminal or a pipe would send them.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/keys.hpp"

namespace platform {

void PrintTo(const Key& key, std::ostream* os)
{
    static const char* const names[] = {"Char", "Enter", "Backspace", "Del", "Left", "Right",
                                        "Home", "End", "Esc", "Ins", "Break"};
    *os << names[static_cast<int>(key.kind)];
    if (key.kind == KeyKind::Char) {
        *os << "(" << static_cast<int>(key.ch) << ")";
    }
}

}  // namespace platform

namespace {

using platform::Key;
using platform::KeyKind;

Key k(KeyKind kind) { return {kind, 0}; }
Key ch(unsigned char c) { return {KeyKind::Char, c}; }

// Feeds every byte; with `then_expire`, the wait for more runs out at the end.
std::vector<Key> decode(const std::string& bytes, bool then_expire = false)
{
    platform::KeyDecoder decoder;
    std::vector<Key> keys;
    for (const char c : bytes) {
        platform::feed_byte(decoder, static_cast<std::uint8_t>(c), keys);
    }
    if (then_expire) {
        platform::expire(decoder, keys);
    }
    return keys;
}

struct DecodeCase {
    const char* name;
    std::string bytes;
    std::vector<Key> keys;
};

void run_cases(const std::vector<DecodeCase>& cases, bool then_expire)
{
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode(c.bytes, then_expire), c.keys);
    }
}

TEST(KeyDecoder, EditingSequencesInCsiAndSs3Form)
{
    run_cases({
        {"CSI D", "\x1b[D", {k(KeyKind::Left)}},
        {"SS3 D", "\x1bOD", {k(KeyKind::Left)}},
        {"CSI C", "\x1b[C", {k(KeyKind::Right)}},
        {"SS3 C", "\x1bOC", {k(KeyKind::Right)}},
        {"CSI H", "\x1b[H", {k(KeyKind::Home)}},
        {"SS3 H", "\x1bOH", {k(KeyKind::Home)}},
        {"CSI 1~", "\x1b[1~", {k(KeyKind::Home)}},
        {"CSI 7~", "\x1b[7~", {k(KeyKind::Home)}},
        {"CSI F", "\x1b[F", {k(KeyKind::End)}},
        {"SS3 F", "\x1bOF", {k(KeyKind::End)}},
        {"CSI 4~", "\x1b[4~", {k(KeyKind::End)}},
        {"CSI 8~", "\x1b[8~", {k(KeyKind::End)}},
        {"CSI 2~", "\x1b[2~", {k(KeyKind::Ins)}},
        {"CSI 3~", "\x1b[3~", {k(KeyKind::Del)}},
        {"Ctrl-Left with modifier", "\x1b[1;5D", {k(KeyKind::Left)}},
        {"Shift-Right with modifier", "\x1b[1;2C", {k(KeyKind::Right)}},
        {"Shift-Del with modifier", "\x1b[3;2~", {k(KeyKind::Del)}},
        {"Ctrl-Home with modifier", "\x1b[1;5H", {k(KeyKind::Home)}},
        {"two sequences in a row", "\x1b[D\x1b[3~", {k(KeyKind::Left), k(KeyKind::Del)}},
        {"sequence between characters", "a\x1b[Cb", {ch('a'), k(KeyKind::Right), ch('b')}},
    }, false);
}

// Each unknown sequence is followed by 'x': the sequence leaves nothing
// behind, and the byte after it is not swallowed.
TEST(KeyDecoder, UnknownSequencesAreDroppedWhole)
{
    run_cases({
        {"arrow up", "\x1b[Ax", {ch('x')}},
        {"arrow down", "\x1b[Bx", {ch('x')}},
        {"SS3 arrow up", "\x1bOAx", {ch('x')}},
        {"SS3 F1", "\x1bOPx", {ch('x')}},
        {"F5", "\x1b[15~x", {ch('x')}},
        {"Page Up", "\x1b[5~x", {ch('x')}},
        {"Shift-F5 with modifier", "\x1b[15;2~x", {ch('x')}},
        {"Ctrl-Up with modifier", "\x1b[1;5Ax", {ch('x')}},
        {"bracketed paste start", "\x1b[200~x", {ch('x')}},
        {"device attributes answer", "\x1b[?1;2cx", {ch('x')}},
        {"private marker before a key final", "\x1b[?1Dx", {ch('x')}},
        {"mouse report", "\x1b[<0;10;5Mx", {ch('x')}},
        {"intermediate byte", "\x1b[1 Dx", {ch('x')}},
        {"Linux console F1", "\x1b[[Ax", {ch('x')}},
        {"Linux console F5", "\x1b[[Ex", {ch('x')}},
        {"lower-case final", "\x1b[1qx", {ch('x')}},
        {"SS3 tilde", "\x1bO~x", {ch('x')}},
    }, false);
}

TEST(KeyDecoder, EscOnItsOwn)
{
    run_cases({
        {"lone Esc after the wait", "\x1b", {k(KeyKind::Esc)}},
        {"Esc then a letter", "\x1bq", {k(KeyKind::Esc), ch('q')}},
        {"Esc then a capital that is a final byte", "\x1b" "D", {k(KeyKind::Esc), ch('D')}},
        {"Esc then Enter", "\x1b\r", {k(KeyKind::Esc), k(KeyKind::Enter)}},
        {"Esc then a high byte", "\x1b\xe9", {k(KeyKind::Esc), ch(0xe9)}},
        {"Esc Esc then a sequence", "\x1b\x1b[D", {k(KeyKind::Esc), k(KeyKind::Left)}},
        {"two lone Escs", "\x1b\x1b", {k(KeyKind::Esc), k(KeyKind::Esc)}},
        {"unfinished CSI", "\x1b[", {}},
        {"unfinished CSI with a parameter", "\x1b[1;5", {}},
        {"unfinished SS3", "\x1bO", {}},
        {"unfinished Linux console key", "\x1b[[", {}},
    }, true);
}

TEST(KeyDecoder, AwaitsMoreOnlyInsideASequence)
{
    platform::KeyDecoder decoder;
    std::vector<Key> keys;
    EXPECT_FALSE(platform::awaiting_more(decoder));
    platform::feed_byte(decoder, 27, keys);
    EXPECT_TRUE(platform::awaiting_more(decoder));
    platform::expire(decoder, keys);
    EXPECT_FALSE(platform::awaiting_more(decoder));
    EXPECT_EQ(keys, std::vector<Key>{k(KeyKind::Esc)});

    // Expiring with nothing pending adds nothing.
    platform::expire(decoder, keys);
    EXPECT_EQ(keys.size(), 1U);
}

TEST(KeyDecoder, SequenceSplitAcrossFeeds)
{
    platform::KeyDecoder decoder;
    std::vector<Key> keys;
    for (const char c : std::string("\x1b[3")) {
        platform::feed_byte(decoder, static_cast<std::uint8_t>(c), keys);
    }
    EXPECT_TRUE(keys.empty());
    EXPECT_TRUE(platform::awaiting_more(decoder));
    platform::feed_byte(decoder, '~', keys);
    EXPECT_EQ(keys, std::vector<Key>{k(KeyKind::Del)});
    EXPECT_FALSE(platform::awaiting_more(decoder));
}

TEST(KeyDecoder, ControlCharacters)
{
    run_cases({
        {"CR", "\r", {k(KeyKind::Enter)}},
        {"LF", "\n", {k(KeyKind::Enter)}},
        {"CR LF is one Enter", "\r\n", {k(KeyKind::Enter)}},
        {"LF CR is two", "\n\r", {k(KeyKind::Enter), k(KeyKind::Enter)}},
        {"CR CR is two", "\r\r", {k(KeyKind::Enter), k(KeyKind::Enter)}},
        {"CR LF LF is two", "\r\n\n", {k(KeyKind::Enter), k(KeyKind::Enter)}},
        {"LF after CR and a character", "\rx\n", {k(KeyKind::Enter), ch('x'), k(KeyKind::Enter)}},
        {"LF after CR and a sequence", "\r\x1b[D\n", {k(KeyKind::Enter), k(KeyKind::Left), k(KeyKind::Enter)}},
        {"DEL", "\x7f", {k(KeyKind::Backspace)}},
        {"BS", "\x08", {k(KeyKind::Backspace)}},
        {"Ctrl-C", "\x03", {k(KeyKind::Break)}},
        {"29", "\x1d", {k(KeyKind::Left)}},
        {"28", "\x1c", {k(KeyKind::Right)}},
        {"Ctrl-K", "\x0b", {k(KeyKind::Home)}},
        {"Ctrl-N", "\x0e", {k(KeyKind::End)}},
        {"Ctrl-U", "\x15", {k(KeyKind::Esc)}},
        {"Ctrl-R", "\x12", {k(KeyKind::Ins)}},
        {"others ignored", std::string("\x00\x01\x02\x04\x07\x09\x0c\x0f\x10\x1a\x1e\x1f", 12), {}},
    }, false);
}

TEST(KeyDecoder, CharactersForTheLine)
{
    run_cases({
        {"blank", " ", {ch(32)}},
        {"tilde", "~", {ch(126)}},
        {"letters keep their case", "aZ", {ch('a'), ch('Z')}},
        {"first high byte", "\x80", {ch(128)}},
        {"high byte", "\xe9", {ch(0xe9)}},
        {"last byte", "\xff", {ch(255)}},
        {"bracket and O are characters outside a sequence", "[O", {ch('['), ch('O')}},
    }, false);
}

TEST(KeyDecoder, ByteThatEndsAnUnfinishedSequence)
{
    run_cases({
        {"Ctrl-C inside a CSI", "\x1b[1\x03", {k(KeyKind::Break)}},
        {"CR right after CSI introducer", "\x1b[\r", {k(KeyKind::Enter)}},
        {"Esc inside a CSI starts anew", "\x1b[1\x1b[C", {k(KeyKind::Right)}},
        {"control byte inside SS3", "\x1bO\x7f", {k(KeyKind::Backspace)}},
        {"control byte inside Linux console key", "\x1b[[\x03", {k(KeyKind::Break)}},
        {"high byte inside a CSI", "\x1b[1\xe9", {ch(0xe9)}},
        {"what follows the cut is plain", "\x1b[1\x03" "D", {k(KeyKind::Break), ch('D')}},
    }, false);
}

TEST(KeyDecoder, OverlongCsiIsDropped)
{
    // ESC [ + zeros + D: 32 bytes in all is still a sequence, 33 is not.
    const std::string longest = "\x1b[" + std::string(29, '0') + "D";
    const std::string too_long = "\x1b[" + std::string(30, '0') + "D";
    const std::string far_too_long = "\x1b[" + std::string(200, '1') + "~";
    ASSERT_EQ(longest.size(), 32U);
    run_cases({
        {"32 bytes", longest + "x", {k(KeyKind::Left), ch('x')}},
        {"33 bytes", too_long + "x", {ch('x')}},
        {"far too long, read to its final byte", far_too_long + "x", {ch('x')}},
    }, false);
}

}  // namespace
