// Keys read from a descriptor: a terminal in raw mode, or a pipe or file
// whose bytes are taken as if typed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/keys.hpp"

namespace platform {

struct KeyInput {
    int fd = 0;
    bool terminal = false;
    KeyDecoder decoder;
    std::vector<Key> ready;  // decoded, not yet handed out (front first)
    std::size_t next = 0;
    // What one read takes, before it is decoded; wiped after each read.
    // Both storages are reserved for the worst case of one read (`ready`
    // for the most keys one read can give) and locked in memory when the
    // input is made, and never reallocated.
    std::vector<std::uint8_t> bytes_read;
    bool at_end = false;
};

// The bytes are decoded in the character set of `glyphs`, the terminal's:
// in UTF-8 into code page 437 characters, else one character a byte.
KeyInput make_key_input(int fd, bool terminal, const GlyphTable& glyphs);

// Blocks for the next key. Returns nullopt when the input has ended. On a
// terminal, a continue after a stop or a resize ends the wait with
// KeyKind::redraw.
std::optional<Key> read_key(KeyInput& input);

// True when keys already read wait their turn: read_key hands the next
// one out without waiting (the rest of a paste, keys typed ahead).
bool has_ready_key(const KeyInput& input);

// Wipes the keys already handed out, and what earlier reads left in the
// storage; the keys not yet handed out stay, in order.
void forget_taken_keys(KeyInput& input);

// Drops the keys already decoded and, on a terminal, every byte typed ahead.
void discard_keys(KeyInput& input);

// Waits for any one byte or sequence (the key wait). Returns at end of
// input. A continue after a stop does not end it. Allocates nothing: it
// may follow a report of memory run out. The keys read before are dropped.
void wait_for_any_key(KeyInput& input);

}  // namespace platform
