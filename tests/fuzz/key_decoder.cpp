// Arbitrary bytes through the key decoder (the same for a terminal and a pipe),
// with the wait for the rest of a sequence running out at points the input
// chooses. Each input runs twice: with code page 437 bytes and with UTF-8.
//
// Input: byte 0 is a count c, the next c bytes are the stream offsets after
// which the wait runs out, the rest is the stream.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "check.hpp"
#include "platform/glyphs.hpp"
#include "platform/keys.hpp"

namespace {

const platform::GlyphTable& glyphs_of(bool utf8) {
    const platform::CharacterSet set = utf8 ? platform::CharacterSet::utf8 : platform::CharacterSet::single_byte;
    return platform::glyph_table(set);
}

using platform::DecoderState;
using platform::Key;
using platform::KeyDecoder;
using platform::KeyKind;

// Longer than any sequence a terminal sends for a key; what waits must stay
// this short however many parameter bytes arrive.
constexpr std::size_t pending_bound = 64;

bool typed_in_utf8(const KeyDecoder& decoder) { return decoder.glyphs == &glyphs_of(true); }

// The byte 127 is Backspace; the character 127 comes only from its glyph
// typed on a UTF-8 keyboard.
void check_keys(std::span<const Key> keys, bool utf8) {
    for (const Key& key : keys) {
        if (key.kind == KeyKind::character) {
            CHECK(key.ch >= 32);
            CHECK(key.ch != 127 || utf8);
        }
        CHECK(key.kind != KeyKind::redraw);
    }
}

void check_state(const KeyDecoder& decoder) {
    CHECK(decoder.pending.size() <= pending_bound);
    CHECK(awaiting_more(decoder) == (decoder.state != DecoderState::ground || decoder.in_paste));
    switch (decoder.state) {
        case DecoderState::escape:
        case DecoderState::sequence:
            CHECK(!decoder.pending.empty());
            CHECK(static_cast<std::uint8_t>(decoder.pending[0]) == 27);
            break;
        case DecoderState::utf8:
            CHECK(typed_in_utf8(decoder));
            CHECK(!decoder.pending.empty() && decoder.pending.size() < 4);
            CHECK(decoder.left >= 1 && decoder.left <= 3);
            break;
        case DecoderState::alt_utf8:
            CHECK(typed_in_utf8(decoder));
            CHECK(decoder.left >= 1 && decoder.left <= 3);
            break;
        case DecoderState::mouse:
            CHECK(decoder.left >= 1 && decoder.left <= 3);
            break;
        case DecoderState::ground:
        case DecoderState::string:
        case DecoderState::string_escape:
            break;
    }
}

bool is_printable(std::uint8_t byte) { return byte >= 32 && byte < 127; }

void feed_one(KeyDecoder& decoder, std::uint8_t byte, std::vector<Key>& out) {
    const KeyDecoder before_state = decoder;
    const DecoderState state = decoder.state;
    const bool lf_after_cr = decoder.after_cr && byte == 10;
    const std::size_t before = out.size();
    feed_byte(decoder, byte, out);
    const std::span<const Key> keys = std::span<const Key>(out).subspan(before);
    check_keys(keys, typed_in_utf8(decoder));
    check_state(decoder);
    // A printable byte with nothing begun is typed as itself, once, in a
    // paste as well.
    if (state == DecoderState::ground && !lf_after_cr && is_printable(byte)) {
        CHECK(keys.size() == 1);
        CHECK(keys.back() == (Key{KeyKind::character, byte}));
    }
    // Inside ESC [ or ESC O, the printable bytes belong to the sequence: one we
    // do not know is dropped whole, never turned into letters on the line.
    if (state == DecoderState::sequence && is_printable(byte)) {
        for (const Key& key : keys) {
            CHECK(key.kind != KeyKind::character);
        }
    }
    // Alt and a key: no Esc, no character. Outside a paste.
    if (state == DecoderState::escape && !before_state.in_paste && (is_printable(byte) || byte >= 0x80)) {
        for (const Key& key : keys) {
            CHECK(key.kind != KeyKind::character && key.kind != KeyKind::esc);
        }
    }
    // What a string or a mouse report holds never reaches the line.
    const bool in_string = state == DecoderState::string && byte >= 0x20;
    const bool string_end = state == DecoderState::string_escape && byte == '\\';
    if (in_string || string_end || state == DecoderState::mouse) {
        CHECK(keys.empty());
    }
    // A pasted text edits nothing and does not break: it gives characters
    // and line ends only (and refusals of what the line cannot hold).
    if (before_state.in_paste && decoder.in_paste) {
        for (const Key& key : keys) {
            CHECK(key.kind == KeyKind::character || key.kind == KeyKind::enter || key.kind == KeyKind::refused);
        }
    }
    // UTF-8: a byte from 128 up is never a character by itself, and a
    // finished character is the one whose glyph it is.
    if (typed_in_utf8(decoder) && state == DecoderState::ground && byte >= 0x80) {
        CHECK(keys.empty() || (keys.size() == 1 && keys[0].kind == KeyKind::refused));
    }
    if (state == DecoderState::utf8 && decoder.state == DecoderState::ground && !keys.empty() &&
        keys[0].kind == KeyKind::character) {
        CHECK((*decoder.glyphs)[keys[0].ch] == before_state.pending + static_cast<char>(byte));
    }
    if (!typed_in_utf8(decoder)) {
        CHECK(decoder.state != DecoderState::utf8 && decoder.state != DecoderState::alt_utf8);
    }
    // An Esc always starts a wait of its own, except as a raw byte of a
    // mouse report.
    if (byte == 27 && state != DecoderState::mouse) {
        CHECK(awaiting_more(decoder));
    }
}

void expire_now(KeyDecoder& decoder, std::vector<Key>& out) {
    const bool lone_esc = decoder.state == DecoderState::escape && !decoder.in_paste;
    const bool cut_character = decoder.state == DecoderState::utf8;
    const std::size_t before = out.size();
    expire(decoder, out);
    CHECK(!awaiting_more(decoder));
    CHECK(decoder.pending.empty());
    // A lone Esc is the Esc key, a cut character is refused; an unfinished
    // sequence, string, report or paste gives nothing.
    if (lone_esc) {
        CHECK(out.size() == before + 1);
        CHECK(out.back() == (Key{KeyKind::esc, 0}));
    } else if (cut_character) {
        CHECK(out.size() == before + 1);
        CHECK(out.back() == (Key{KeyKind::refused, 0}));
    } else {
        CHECK(out.size() == before);
    }
}

void run(bool utf8, std::span<const std::uint8_t> expire_after, std::span<const std::uint8_t> stream) {
    KeyDecoder decoder = platform::make_key_decoder(glyphs_of(utf8));
    std::vector<Key> out;
    for (std::size_t i = 0; i < stream.size(); ++i) {
        feed_one(decoder, stream[i], out);
        for (const std::uint8_t point : expire_after) {
            if (point % (stream.size() + 1) == i) {
                expire_now(decoder, out);
                break;
            }
        }
    }
    // The end of input ends every wait.
    expire_now(decoder, out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::span<const std::uint8_t> input(data, size);
    const std::size_t points = std::min<std::size_t>(input[0], size - 1);
    const std::span<const std::uint8_t> expire_after = input.subspan(1, points);
    const std::span<const std::uint8_t> stream = input.subspan(1 + points);
    run(false, expire_after, stream);
    run(true, expire_after, stream);
    return 0;
}
