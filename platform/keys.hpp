// Keys, and the pure decoder that turns the bytes a terminal sends into them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class KeyKind : std::uint8_t {
    Char,       // a character 32..255 for the line, in `ch`
    Enter,
    Backspace,
    Del,
    Left,
    Right,
    Home,
    End,
    Esc,
    Ins,
    Break,      // Ctrl-C
    Redraw,     // no key: continued after a stop or resized, draw everything again
};

struct Key {
    KeyKind kind = KeyKind::Char;
    std::uint8_t ch = 0;
    friend bool operator==(const Key&, const Key&) = default;
};

// The editing key a control byte (below 32, or 127) stands for; nullopt
// for the control bytes that edit nothing.
std::optional<KeyKind> control_key(std::uint8_t byte);

// Turns the bytes a terminal sends into keys. Pure: it is fed bytes and
// told when the wait for the rest of a sequence ran out.
struct KeyDecoder {
    std::string pending;          // an Esc and what followed it so far
    bool after_cr = false;        // an LF right after CR is dropped (CR LF is one Enter)
};

// Feeds one byte; appends the keys it completes to `out`.
void feed_byte(KeyDecoder& decoder, std::uint8_t byte, std::vector<Key>& out);

// True while an Esc or an unfinished sequence waits for more bytes.
bool awaiting_more(const KeyDecoder& decoder);

// The short wait after an Esc ran out, or input ended: a lone Esc becomes
// the Esc key, an unfinished sequence is dropped.
void expire(KeyDecoder& decoder, std::vector<Key>& out);

}  // namespace platform
