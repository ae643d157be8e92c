// The key decoder, fed byte strings as a terminal or a pipe would send them.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/keys.hpp"

namespace platform {

// Feeds byte strings to a KeyDecoder and compares the list of keys that comes out. The tables of
// cases go through run_cases and decode, which builds a new decoder for each case, feeds it byte
// by byte and, if asked, calls expire to stand for the wait running out. Tests that look at the
// decoder between bytes, or feed it again after expire, drive one by hand. PrintTo lives in the
// namespace of Key so that googletest finds it by argument-dependent lookup and names the keys
// when a comparison fails.
void PrintTo(const Key& key, std::ostream* os) {
    // The kind is used as an index, so the names must stand in the order of KeyKind, one for each.
    // A kind added in the middle shifts the names after it, and one added at the end without a
    // name reads past the array.
    static const char* const names[] = {
        "character", "enter", "backspace", "del",       "left",   "right",   "home",  // the editing keys
        "end",       "esc",   "ins",       "break_key", "redraw", "refused",
    };
    *os << names[static_cast<int>(key.kind)];
    // The value is printed as a number because many of the bytes tested are not readable by
    // themselves: ch(130) shows as character(130).
    if (key.kind == KeyKind::character) {
        *os << "(" << static_cast<int>(key.ch) << ")";
    }
}

}  // namespace platform

namespace {

// The table also settles how high bytes are read. With the UTF-8 one, C3 A9 is a single key, 130;
// with the other it is two, 0xC3 and 0xA9.
const platform::GlyphTable& glyphs_of(bool utf8) {
    const platform::CharacterSet set = utf8 ? platform::CharacterSet::utf8 : platform::CharacterSet::single_byte;
    return platform::glyph_table(set);
}

using platform::Key;
using platform::KeyKind;

Key k(KeyKind kind) { return {kind, 0}; }
Key ch(unsigned char c) { return {KeyKind::character, c}; }

// Feeds every byte; with `then_expire`, the wait for more runs out at the end.
std::vector<Key> decode(const std::string& bytes, bool then_expire = false, bool utf8 = false) {
    // A new decoder for each string keeps a pending sequence, an open paste or a remembered CR
    // from reaching the next case.
    platform::KeyDecoder decoder = platform::make_key_decoder(glyphs_of(utf8));
    std::vector<Key> keys;
    for (const char c : bytes) {
        // Where char is signed, 0xE9 is a negative value; the cast gives the decoder the plain
        // byte 233.
        platform::feed_byte(decoder, static_cast<std::uint8_t>(c), keys);
    }
    // Without this step, bytes that are still pending give no key, so cases that end in the middle
    // of something have to ask for it.
    if (then_expire) {
        platform::expire(decoder, keys);
    }
    return keys;
}

// The bytes are a std::string so that a case can hold a NUL, given with an explicit length.
struct DecodeCase {
    const char* name;
    std::string bytes;
    std::vector<Key> keys;
};

void run_cases(const std::vector<DecodeCase>& cases, bool then_expire, bool utf8 = false) {
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode(c.bytes, then_expire, utf8), c.keys);
    }
}

// CSI and SS3 forms give the same key. Before a tilde the first parameter picks the key: 1 and 7
// are home, 4 and 8 are end. A second parameter is a modifier and changes nothing, so ESC [ 3 ; 2
// ~ is still del.
TEST(KeyDecoder, EditingSequencesInCsiAndSs3Form) {
    run_cases(
        {
            {"CSI D", "\x1b[D", {k(KeyKind::left)}},
            {"SS3 D", "\x1bOD", {k(KeyKind::left)}},
            {"CSI C", "\x1b[C", {k(KeyKind::right)}},
            {"SS3 C", "\x1bOC", {k(KeyKind::right)}},
            {"CSI H", "\x1b[H", {k(KeyKind::home)}},
            {"SS3 H", "\x1bOH", {k(KeyKind::home)}},
            {"CSI 1~", "\x1b[1~", {k(KeyKind::home)}},
            {"CSI 7~", "\x1b[7~", {k(KeyKind::home)}},
            {"CSI F", "\x1b[F", {k(KeyKind::end)}},
            {"SS3 F", "\x1bOF", {k(KeyKind::end)}},
            {"CSI 4~", "\x1b[4~", {k(KeyKind::end)}},
            {"CSI 8~", "\x1b[8~", {k(KeyKind::end)}},
            {"CSI 2~", "\x1b[2~", {k(KeyKind::ins)}},
            {"CSI 3~", "\x1b[3~", {k(KeyKind::del)}},
            {"Ctrl-Left with modifier", "\x1b[1;5D", {k(KeyKind::left)}},
            {"Shift-Right with modifier", "\x1b[1;2C", {k(KeyKind::right)}},
            {"Shift-Del with modifier", "\x1b[3;2~", {k(KeyKind::del)}},
            {"Ctrl-Home with modifier", "\x1b[1;5H", {k(KeyKind::home)}},
            {"two sequences in a row", "\x1b[D\x1b[3~", {k(KeyKind::left), k(KeyKind::del)}},
            {"sequence between characters", "a\x1b[Cb", {ch('a'), k(KeyKind::right), ch('b')}},
        },
        false);
}

// Each unknown sequence is followed by 'x': the sequence leaves nothing
// behind, and the byte after it is not swallowed.
TEST(KeyDecoder, UnknownSequencesAreDroppedWhole) {
    // A final byte that is known elsewhere is not enough: D after a private marker or an
    // intermediate blank is no left arrow. The Linux console form needs one more byte after its
    // second bracket. If the sequence ended at that bracket, the 'A' of F1 would come out as a
    // typed letter.
    run_cases(
        {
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
        },
        false);
}

TEST(KeyDecoder, EscOnItsOwn) {
    // These run with expire at the end. A second Esc, Enter or DEL settles the first Esc as a key
    // at once, but a last Esc stays undecided until the wait is over. Once an introducer has
    // followed the Esc, expiry gives nothing at all, neither an Esc key nor the bracket.
    run_cases(
        {
            {"lone Esc after the wait", "\x1b", {k(KeyKind::esc)}},
            {"Esc then Enter", "\x1b\r", {k(KeyKind::esc), k(KeyKind::enter)}},
            {"Esc then DEL", "\x1b\x7f", {k(KeyKind::esc), k(KeyKind::backspace)}},
            {"Esc Esc then a sequence", "\x1b\x1b[D", {k(KeyKind::esc), k(KeyKind::left)}},
            {"two lone Escs", "\x1b\x1b", {k(KeyKind::esc), k(KeyKind::esc)}},
            {"unfinished CSI", "\x1b[", {}},
            {"unfinished CSI with a parameter", "\x1b[1;5", {}},
            {"unfinished SS3", "\x1bO", {}},
            {"unfinished Linux console key", "\x1b[[", {}},
        },
        true);
}

// Alt and a key comes as Esc and the key's byte at once: neither the Esc
// key (which would erase the line) nor a character.
TEST(KeyDecoder, AltAndAKeyIsDropped) {
    // Some literals are split because a hex escape takes in each hex digit that follows: "\x1bD"
    // would be one number, not Esc and D.
    run_cases(
        {
            {"Alt and a letter", "\x1bq", {}},
            {"Alt and a capital that is a final byte",
             "\x1b"
             "D",
             {}},
            {"Alt and a digit",
             "\x1b"
             "1x",
             {ch('x')}},
            {"Alt and a blank", "\x1b x", {ch('x')}},
            {"Alt and a high byte", "\x1b\xe9x", {ch('x')}},
            {"Alt and a key, then an arrow", "\x1bq\x1b[D", {k(KeyKind::left)}},
        },
        false);
    // The whole character has to go with the Esc. If only C3 were dropped, the A9 left over would
    // be a lone continuation byte and show up as a refused key. In the cut case the 'x' must still
    // get through.
    run_cases(
        {
            {"Alt and a UTF-8 character", "\x1b\xc3\xa9x", {ch('x')}},
            {"Alt and a cut UTF-8 character", "\x1b\xe2\x94x", {ch('x')}},
        },
        false, true);
}

// OSC, DCS, APC, PM and SOS strings, as terminals send them in answer to a
// query or a stray program's request: dropped to their end, BEL or ST.
TEST(KeyDecoder, StringsAreDroppedToTheirEnd) {
    // Far beyond the 32 bytes allowed to a CSI sequence, to show that this limit does not apply to
    // strings and that no part of the title leaks out as characters.
    const std::string long_title = "\x1b]2;" + std::string(5000, 'T') + "\x07";
    // Enter and Ctrl-C cut a string and still act as keys, so a string whose end never comes
    // cannot swallow them. An Esc inside is open until the next byte: a backslash completes ST, a
    // bracket starts a new sequence, and Enter makes it an Esc key followed by Enter.
    run_cases(
        {
            {"OSC ended by BEL", "\x1b]11;rgb:0000/0000/0000\x07x", {ch('x')}},
            {"OSC ended by ST", "\x1b]10;rgb:ffff/ffff/ffff\x1b\\x", {ch('x')}},
            {"DCS", "\x1bP1$r0m\x1b\\x", {ch('x')}},
            {"APC", "\x1b_Gi=1;OK\x1b\\x", {ch('x')}},
            {"PM", "\x1b^private\x1b\\x", {ch('x')}},
            {"SOS", "\x1bXstring\x07x", {ch('x')}},
            {"high bytes inside", "\x1b]0;\xc3\xa9\xe9\x07x", {ch('x')}},
            {"far longer than a sequence", long_title + "x", {ch('x')}},
            {"two in a row", "\x1b]0;a\x07\x1bP0\x1b\\x", {ch('x')}},
            {"a key right after", "\x1b]0;a\x07\x1b[D", {k(KeyKind::left)}},
            {"Enter cuts it", "\x1b]0;ab\rx", {k(KeyKind::enter), ch('x')}},
            {"Ctrl-C cuts it", "\x1bPab\x03", {k(KeyKind::break_key)}},
            {"an Esc that is no ST starts a sequence", "\x1b]0;ab\x1b[Cx", {k(KeyKind::right), ch('x')}},
            {"an Esc and Enter in it", "\x1b]0;ab\x1b\r", {k(KeyKind::esc), k(KeyKind::enter)}},
        },
        false);
    // An Esc pending inside a string expires to nothing, unlike an Esc on its own, because it may
    // be the first half of ST.
    run_cases(
        {
            {"unfinished string", "\x1b]0;title", {}},
            {"unfinished ST", "\x1b]0;title\x1b", {}},
        },
        true);
}

TEST(KeyDecoder, MouseReportsAreDroppedWhole) {
    // After a bare ESC [ M the next three bytes are counted off, whatever they are, since they are
    // raw button and position values. In the third case they are ESC, [ and D, and no left arrow
    // may come of them. With a parameter, as in ESC [ 2 M, the M is an ordinary final byte and the
    // 'a' and 'b' after it are typed text.
    run_cases(
        {
            {"X10 press", "\x1b[M !!x", {ch('x')}},
            {"X10 release far right", "\x1b[M#\xff\xfex", {ch('x')}},
            {"X10 with bytes that look like a sequence", "\x1b[M\x1b[Dx", {ch('x')}},
            {"X10 twice", "\x1b[M !!\x1b[M#!!x", {ch('x')}},
            {"SGR press and release", "\x1b[<0;10;5M\x1b[<0;10;5mx", {ch('x')}},
            {"SGR wheel", "\x1b[<64;200;50Mx", {ch('x')}},
            {"urxvt", "\x1b[32;10;5Mx", {ch('x')}},
            {"a parameter before M is no X10 report", "\x1b[2Mab", {ch('a'), ch('b')}},
        },
        false);
    // Only two of the three bytes have come, and they must not turn into a blank and an
    // exclamation mark when the wait ends.
    run_cases({{"X10 cut short", "\x1b[M !", {}}}, true);
}

// What stands between the markers is typed as text: characters and line
// ends, but no editing key, no break and no sequence.
TEST(KeyDecoder, BracketedPasteIsText) {
    const std::string start = "\x1b[200~";
    const std::string end = "\x1b[201~";
    // Rules differ between the markers. An Esc is dropped but the letter after it stays, so ESC q
    // gives 'q', where outside a paste the pair is Alt and a key and gives nothing. A complete
    // sequence is still removed whole, or its "[D" would be pasted as text. CR LF counts as one
    // Enter, as it does for typed input.
    run_cases(
        {
            {"text", start + "ab c" + end + "x", {ch('a'), ch('b'), ch(' '), ch('c'), ch('x')}},
            {"empty", start + end + "x", {ch('x')}},
            {"a pasted line end is Enter",
             start + "ab\r\ncd\n" + end,
             {ch('a'), ch('b'), k(KeyKind::enter), ch('c'), ch('d'), k(KeyKind::enter)}},
            {"no break, erase or Backspace inside",
             start +
                 "a\x03\x15\x7f\x08"
                 "b" +
                 end,
             {ch('a'), ch('b')}},
            {"a pasted Esc is no key", start + "a\x1bqb\x1b\r" + end, {ch('a'), ch('q'), ch('b'), k(KeyKind::enter)}},
            {"a pasted sequence is no key", start + "a\x1b[Db\x1b[3~" + end, {ch('a'), ch('b')}},
            {"keys act again after the end", start + "\x03" + end + "\x03", {k(KeyKind::break_key)}},
            {"high bytes", start + "\xe9" + end, {ch(0xe9)}},
        },
        false);
    // Two pasted bytes make one key, so UTF-8 characters are put together inside a paste as well.
    run_cases(
        {
            {"UTF-8 inside", start + "\xc3\xa9" + end, {ch(130)}},
        },
        false, true);
    // A paste whose end marker never comes is over when the wait runs out.
    platform::KeyDecoder decoder =
        platform::make_key_decoder(platform::glyph_table(platform::CharacterSet::single_byte));
    // Done by hand because decode stops after expire, and this case needs one more byte after it.
    std::vector<Key> keys;
    // The joined string is a temporary, and the range-based for keeps it alive until the loop
    // ends.
    for (const char c : start + "ab") {
        platform::feed_byte(decoder, static_cast<std::uint8_t>(c), keys);
    }
    // Inside a paste the decoder waits for more even after a plain character. That tells the
    // caller to keep its time limit running, the only way out if the end marker is lost.
    EXPECT_TRUE(platform::awaiting_more(decoder));
    platform::expire(decoder, keys);
    EXPECT_FALSE(platform::awaiting_more(decoder));
    // Ctrl-C tells the two states apart: in a paste it is dropped, outside it is the break key.
    platform::feed_byte(decoder, 3, keys);
    EXPECT_EQ(keys, (std::vector<Key>{ch('a'), ch('b'), k(KeyKind::break_key)}));
}

// A UTF-8 keyboard: one character, one key, as the code page 437 character
// with that glyph; a character without one is refused.
TEST(KeyDecoder, Utf8Characters) {
    const Key refused = k(KeyKind::refused);
    // A well-formed character without a glyph is refused once, however long it is: the three bytes
    // of the euro sign give one key. In a malformed one the bytes are judged again one by one. 80
    // may not follow E0, so E0 80 AF gives three refusals. A valid beginning that is cut off
    // counts once, and the byte that cut it is handled as usual. The smiley has a byte, but 1 is a
    // control code and is refused too.
    run_cases(
        {
            {"e acute", "\xc3\xa9", {ch(130)}},
            {"u diaeresis and C cedilla", "\xc3\xbc\xc3\x87", {ch(129), ch(128)}},
            {"box drawing, three bytes", "\xe2\x94\x82\xe2\x95\x90", {ch(179), ch(205)}},
            {"no-break space", "\xc2\xa0", {ch(255)}},
            {"ASCII as it is", "aZ~ ", {ch('a'), ch('Z'), ch('~'), ch(' ')}},
            {"no glyph: euro sign", "\xe2\x82\xacx", {refused, ch('x')}},
            {"no glyph: four bytes", "\xf0\x9f\x98\x80x", {refused, ch('x')}},
            {"the glyph of a control code", "\xe2\x98\xba", {refused}},
            {"the house glyph is the character 127, not DEL", "\xe2\x8c\x82", {ch(127)}},
            {"a lone continuation byte", "\xa9x", {refused, ch('x')}},
            {"a byte that starts nothing", "\xffx", {refused, ch('x')}},
            {"overlong", "\xc0\xaf", {refused, refused}},
            {"overlong, three bytes", "\xe0\x80\xaf", {refused, refused, refused}},
            {"a surrogate", "\xed\xa0\x80", {refused, refused, refused}},
            {"past U+10FFFF", "\xf4\x90\x80\x80", {refused, refused, refused, refused}},
            {"cut by a letter", "\xc3x", {refused, ch('x')}},
            {"cut by Enter", "\xe2\x94\r", {refused, k(KeyKind::enter)}},
            {"cut by a sequence", "\xc3\x1b[D", {refused, k(KeyKind::left)}},
            {"between keys", "a\xc3\xa9\x1b[Db", {ch('a'), ch(130), k(KeyKind::left), ch('b')}},
        },
        false, true);
    // Expiry refuses a half-read character, where a half-read escape sequence just disappears.
    run_cases({{"cut by the end of input", "a\xe2\x94", {ch('a'), refused}}}, true, true);
    // Without UTF-8 every byte is a character of its own, as it was.
    run_cases({{"e acute as two bytes", "\xc3\xa9", {ch(0xc3), ch(0xa9)}}}, false, false);
}

TEST(KeyDecoder, AwaitsMoreOnlyInsideASequence) {
    // Built without make_key_decoder, so without a choice of glyph table. The only byte fed here
    // is an Esc, which does not depend on one.
    platform::KeyDecoder decoder;
    std::vector<Key> keys;
    EXPECT_FALSE(platform::awaiting_more(decoder));
    platform::feed_byte(decoder, 27, keys);
    // After an Esc the decoder cannot tell a key from the start of a sequence. This answer is the
    // caller's cue to wait for a limited time and then call expire.
    EXPECT_TRUE(platform::awaiting_more(decoder));
    platform::expire(decoder, keys);
    EXPECT_FALSE(platform::awaiting_more(decoder));
    EXPECT_EQ(keys, std::vector<Key>{k(KeyKind::esc)});

    // Expiring with nothing pending adds nothing.
    platform::expire(decoder, keys);
    EXPECT_EQ(keys.size(), 1U);
}

TEST(KeyDecoder, SequenceSplitAcrossFeeds) {
    platform::KeyDecoder decoder;
    std::vector<Key> keys;
    for (const char c : std::string("\x1b[3")) {
        platform::feed_byte(decoder, static_cast<std::uint8_t>(c), keys);
    }
    // Nothing may come out early: after ESC [ 3 the key is still open, as a tilde would make it
    // del while another final byte would not.
    EXPECT_TRUE(keys.empty());
    EXPECT_TRUE(platform::awaiting_more(decoder));
    platform::feed_byte(decoder, '~', keys);
    EXPECT_EQ(keys, std::vector<Key>{k(KeyKind::del)});
    // The final byte closes the sequence, so a caller has no reason to go on waiting.
    EXPECT_FALSE(platform::awaiting_more(decoder));
}

TEST(KeyDecoder, ControlCharacters) {
    // A CR gives Enter at once and makes the decoder skip an LF that comes directly after it. That
    // memory lasts for one byte only: in CR x LF, and likewise with a sequence in between, the LF
    // is an Enter of its own. An LF sets no such memory, so LF CR is two. The ignored bytes are
    // given with a length of 12, because the NUL at their start would otherwise end the string.
    run_cases(
        {
            {"CR", "\r", {k(KeyKind::enter)}},
            {"LF", "\n", {k(KeyKind::enter)}},
            {"CR LF is one Enter", "\r\n", {k(KeyKind::enter)}},
            {"LF CR is two", "\n\r", {k(KeyKind::enter), k(KeyKind::enter)}},
            {"CR CR is two", "\r\r", {k(KeyKind::enter), k(KeyKind::enter)}},
            {"CR LF LF is two", "\r\n\n", {k(KeyKind::enter), k(KeyKind::enter)}},
            {"LF after CR and a character", "\rx\n", {k(KeyKind::enter), ch('x'), k(KeyKind::enter)}},
            {"LF after CR and a sequence", "\r\x1b[D\n", {k(KeyKind::enter), k(KeyKind::left), k(KeyKind::enter)}},
            {"DEL", "\x7f", {k(KeyKind::backspace)}},
            {"BS", "\x08", {k(KeyKind::backspace)}},
            {"Ctrl-C", "\x03", {k(KeyKind::break_key)}},
            {"29", "\x1d", {k(KeyKind::left)}},
            {"28", "\x1c", {k(KeyKind::right)}},
            {"Ctrl-K", "\x0b", {k(KeyKind::home)}},
            {"Ctrl-N", "\x0e", {k(KeyKind::end)}},
            {"Ctrl-U", "\x15", {k(KeyKind::esc)}},
            {"Ctrl-R", "\x12", {k(KeyKind::ins)}},
            {"others ignored", std::string("\x00\x01\x02\x04\x07\x09\x0c\x0f\x10\x1a\x1e\x1f", 12), {}},
        },
        false);
}

TEST(KeyDecoder, CharactersForTheLine) {
    // With the single-byte table, 32 to 126 and 128 to 255 are passed on unchanged. The bracket
    // and the O have a special meaning only directly after an Esc.
    run_cases(
        {
            {"blank", " ", {ch(32)}},
            {"tilde", "~", {ch(126)}},
            {"letters keep their case", "aZ", {ch('a'), ch('Z')}},
            {"first high byte", "\x80", {ch(128)}},
            {"high byte", "\xe9", {ch(0xe9)}},
            {"last byte", "\xff", {ch(255)}},
            {"bracket and O are characters outside a sequence", "[O", {ch('['), ch('O')}},
        },
        false);
}

TEST(KeyDecoder, ByteThatEndsAnUnfinishedSequence) {
    // A byte that cannot belong to the sequence ends it and is then handled as if it came first.
    // After ESC [ 1 and Ctrl-C the sequence is gone, so the D that follows is a letter and not the
    // final byte of a left arrow.
    run_cases(
        {
            {"Ctrl-C inside a CSI", "\x1b[1\x03", {k(KeyKind::break_key)}},
            {"CR right after CSI introducer", "\x1b[\r", {k(KeyKind::enter)}},
            {"Esc inside a CSI starts anew", "\x1b[1\x1b[C", {k(KeyKind::right)}},
            {"control byte inside SS3", "\x1bO\x7f", {k(KeyKind::backspace)}},
            {"control byte inside Linux console key", "\x1b[[\x03", {k(KeyKind::break_key)}},
            {"high byte inside a CSI", "\x1b[1\xe9", {ch(0xe9)}},
            {"what follows the cut is plain",
             "\x1b[1\x03"
             "D",
             {k(KeyKind::break_key), ch('D')}},
        },
        false);
}

TEST(KeyDecoder, OverlongCsiIsDropped) {
    // ESC [ + zeros + D: 32 bytes in all is still a sequence, 33 is not.
    const std::string longest = "\x1b[" + std::string(29, '0') + "D";
    // 2 + 30 + 1 = 33 bytes, one zero more than the longest that is accepted.
    const std::string too_long = "\x1b[" + std::string(30, '0') + "D";
    // The decoder has to go on reading to the tilde after giving up on the sequence. If it stopped
    // at the limit, the remaining digits would come out as typed characters.
    const std::string far_too_long = "\x1b[" + std::string(200, '1') + "~";
    // Guards the sum 2 + 29 + 1, so that an edit to the literals cannot quietly move the test off
    // the limit.
    ASSERT_EQ(longest.size(), 32U);
    run_cases(
        {
            {"32 bytes", longest + "x", {k(KeyKind::left), ch('x')}},
            {"33 bytes", too_long + "x", {ch('x')}},
            {"far too long, read to its final byte", far_too_long + "x", {ch('x')}},
        },
        false);
}

}  // namespace
