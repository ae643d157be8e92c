// Keys, and the pure decoder that turns the bytes a terminal sends into them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/glyphs.hpp"

namespace platform {

enum class KeyKind : std::uint8_t {
    character,  // a character 32..255 for the line, in `ch`
    enter,
    backspace,
    del,
    left,
    right,
    home,
    end,
    esc,
    ins,
    break_key,  // Ctrl-C
    redraw,     // no key: continued after a stop or resized, draw everything again
    refused,    // a character the line cannot hold (no code page 437 glyph): a beep
};

struct Key {
    KeyKind kind = KeyKind::character;
    std::uint8_t ch = 0;
    friend bool operator==(const Key&, const Key&) = default;
};

// The editing key a control byte (below 32, or 127) stands for; nullopt
// for the control bytes that edit nothing.
std::optional<KeyKind> control_key(std::uint8_t byte);

// Where the decoder stands between two bytes.
enum class DecoderState : std::uint8_t {
    ground,         // nothing waiting
    escape,         // an Esc: the Esc key, or the start of a sequence
    sequence,       // ESC [ or ESC O and what followed, in `pending`
    string,         // an OSC, DCS, APC, PM or SOS string, up to BEL or ST
    string_escape,  // an Esc inside a string: ST when a backslash follows
    mouse,          // ESC [ M: `left` raw bytes of a mouse report to come
    alt_utf8,       // Alt and a UTF-8 character: `left` bytes of it to come
    utf8,           // a UTF-8 character begun in `pending`, `left` bytes to come
};

// Turns the bytes a terminal sends into keys. Pure: it is fed bytes and
// told when the wait for the rest of a sequence ran out.
struct KeyDecoder {
    // The terminal's glyphs, set by make_key_decoder: in UTF-8, the bytes
    // typed are UTF-8 too; else each byte is one code page 437 character.
    const GlyphTable* glyphs = nullptr;
    DecoderState state = DecoderState::ground;
    std::string pending;    // the sequence or UTF-8 character so far
    int left = 0;           // bytes still to come in the mouse and UTF-8 states
    bool in_paste = false;  // between the markers of a bracketed paste
    bool after_cr = false;  // an LF right after CR is dropped (CR LF is one Enter)
};

KeyDecoder make_key_decoder(const GlyphTable& glyphs);

// Feeds one byte; appends the keys it completes to `out`.
void feed_byte(KeyDecoder& decoder, std::uint8_t byte, std::vector<Key>& out);

// True while an Esc, an unfinished sequence or character, or a bracketed
// paste waits for more bytes.
bool awaiting_more(const KeyDecoder& decoder);

// The short wait after an Esc ran out, or input ended: a lone Esc becomes
// the Esc key, an unfinished UTF-8 character a refused key, an unfinished
// sequence is dropped, a paste whose end marker never came is over.
void expire(KeyDecoder& decoder, std::vector<Key>& out);

// Forgets everything begun (the keys typed ahead were discarded); the
// character set stays.
void reset(KeyDecoder& decoder);

}  // namespace platform
