// Arbitrary bytes through the key decoder (the same for a terminal and a pipe),
// with the wait for the rest of a sequence running out at points the input
// chooses.
//
// Input: byte 0 is a count c, the next c bytes are the stream offsets after
// which the wait runs out, the rest is the stream.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "check.hpp"
#include "platform/keys.hpp"

namespace {

using platform::Key;
using platform::KeyDecoder;
using platform::KeyKind;

// Longer than any sequence a terminal sends for a key; what waits must stay
// this short however many parameter bytes arrive.
constexpr std::size_t pending_bound = 64;

void check_keys(std::span<const Key> keys)
{
    for (const Key& key : keys) {
        if (key.kind == KeyKind::Char) {
            CHECK(key.ch >= 32);
            CHECK(key.ch != 127);
        }
    }
}

void check_state(const KeyDecoder& decoder)
{
    CHECK(decoder.pending.size() <= pending_bound);
    CHECK(awaiting_more(decoder) == !decoder.pending.empty());
    if (!decoder.pending.empty()) {
        CHECK(static_cast<std::uint8_t>(decoder.pending[0]) == 27);
    }
}

void feed_one(KeyDecoder& decoder, std::uint8_t byte, std::vector<Key>& out)
{
    const bool was_waiting = awaiting_more(decoder);
    const bool in_sequence = decoder.pending.size() >= 2;
    const bool lf_after_cr = decoder.after_cr && byte == 10;
    const std::size_t before = out.size();
    feed_byte(decoder, byte, out);
    check_keys(std::span<const Key>(out).subspan(before));
    check_state(decoder);
    // A printable byte with nothing waiting is typed as itself, once.
    if (!was_waiting && !lf_after_cr && byte >= 32 && byte < 127) {
        CHECK(out.size() == before + 1);
        CHECK(out.back() == (Key{KeyKind::Char, byte}));
    }
    // Inside ESC [ or ESC O, the printable bytes belong to the sequence: one we
    // do not know is dropped whole, never turned into letters on the line.
    if (in_sequence && byte >= 0x20 && byte <= 0x7E) {
        for (const Key& key : std::span<const Key>(out).subspan(before)) {
            CHECK(key.kind != KeyKind::Char);
        }
    }
    // An Esc always starts a wait of its own.
    if (byte == 27) {
        CHECK(awaiting_more(decoder));
    }
}

void expire_now(KeyDecoder& decoder, std::vector<Key>& out)
{
    const bool lone_esc = decoder.pending.size() == 1;
    const std::size_t before = out.size();
    expire(decoder, out);
    CHECK(!awaiting_more(decoder));
    CHECK(decoder.pending.empty());
    // A lone Esc is the Esc key; an unfinished sequence gives nothing.
    if (lone_esc) {
        CHECK(out.size() == before + 1);
        CHECK(out.back() == (Key{KeyKind::Esc, 0}));
    } else {
        CHECK(out.size() == before);
    }
}

void run(std::span<const std::uint8_t> expire_after, std::span<const std::uint8_t> stream)
{
    KeyDecoder decoder;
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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const std::span<const std::uint8_t> input(data, size);
    const std::size_t points = std::min<std::size_t>(input[0], size - 1);
    const std::span<const std::uint8_t> expire_after = input.subspan(1, points);
    const std::span<const std::uint8_t> stream = input.subspan(1 + points);
    run(expire_after, stream);
    return 0;
}
