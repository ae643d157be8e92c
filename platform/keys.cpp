// The key decoder: bytes from a terminal (or a pipe) into editing keys.
//
// A sequence starts with Esc. ESC [ params (0x30-0x3F) intermediates
// (0x20-0x2F) final (0x40-0x7E) is a CSI, ESC O x an SS3. Sequences we do
// not know are read to their final byte and dropped whole, so that an
// arrow up never turns into Esc plus letters on the line.
#include <array>
#include <optional>

#include "platform/keys.hpp"

namespace platform {

namespace {

constexpr std::uint8_t esc = 27;

// Longer sequences are dropped; their bytes are still read to the final
// byte, but no longer kept.
constexpr std::size_t max_sequence_length = 32;

struct ControlKey {
    std::uint8_t byte;
    KeyKind kind;
};

// The control characters that edit the line; every other byte below 32 is
// ignored. 10 is Enter too, but not right after 13 (see feed_plain).
constexpr std::array<ControlKey, 11> control_keys{{
    {13, KeyKind::Enter},
    {10, KeyKind::Enter},
    {127, KeyKind::Backspace},
    {8, KeyKind::Backspace},
    {3, KeyKind::Break},
    {29, KeyKind::Left},
    {28, KeyKind::Right},
    {11, KeyKind::Home},   // Ctrl-K
    {14, KeyKind::End},    // Ctrl-N
    {21, KeyKind::Esc},    // Ctrl-U
    {18, KeyKind::Ins},    // Ctrl-R
}};

// Final byte -> key, for CSI and SS3 alike (any parameters, such as the
// modifier in ESC [ 1 ; 5 D, are ignored).
struct FinalKey {
    char final;
    KeyKind kind;
};

constexpr std::array<FinalKey, 4> final_keys{{
    {'D', KeyKind::Left},
    {'C', KeyKind::Right},
    {'H', KeyKind::Home},
    {'F', KeyKind::End},
}};

// ESC [ n ~ -> key, by its first parameter.
struct TildeKey {
    int number;
    KeyKind kind;
};

constexpr std::array<TildeKey, 6> tilde_keys{{
    {1, KeyKind::Home},
    {7, KeyKind::Home},
    {4, KeyKind::End},
    {8, KeyKind::End},
    {2, KeyKind::Ins},
    {3, KeyKind::Del},
}};

bool is_control(std::uint8_t byte) { return byte < 0x20; }
bool is_parameter(std::uint8_t byte) { return byte >= 0x30 && byte <= 0x3F; }
bool is_intermediate(std::uint8_t byte) { return byte >= 0x20 && byte <= 0x2F; }
bool is_final(std::uint8_t byte) { return byte >= 0x40 && byte <= 0x7E; }

std::optional<KeyKind> final_key(char final)
{
    for (const FinalKey& entry : final_keys) {
        if (entry.final == final) {
            return entry.kind;
        }
    }
    return std::nullopt;
}

// `body` is what stands between the introducer (ESC [ or ESC O) and the
// final byte. Only
// digits and ';' are understood; a private marker (?, <, =, >) or an
// intermediate byte makes it a sequence we do not know.
std::optional<KeyKind> csi_key(std::string_view body, char final)
{
    int first = 0;
    bool in_first = true;
    for (const char c : body) {
        if (c == ';') {
            in_first = false;
        } else if (c >= '0' && c <= '9') {
            if (in_first && first < 1000) {
                first = first * 10 + (c - '0');
            }
        } else {
            return std::nullopt;
        }
    }
    if (final != '~') {
        return final_key(final);
    }
    for (const TildeKey& entry : tilde_keys) {
        if (entry.number == first) {
            return entry.kind;
        }
    }
    return std::nullopt;
}

void feed_plain(KeyDecoder& decoder, std::uint8_t byte, std::vector<Key>& out)
{
    const bool after_cr = decoder.after_cr;
    decoder.after_cr = byte == 13;
    if (byte == esc) {
        decoder.pending.assign(1, static_cast<char>(esc));
        return;
    }
    if (byte == 10 && after_cr) {
        return;
    }
    if (!is_control(byte) && byte != 127) {
        out.push_back({KeyKind::Char, byte});
        return;
    }
    if (const std::optional<KeyKind> kind = control_key(byte)) {
        out.push_back({*kind, 0});
    }
}

// A sequence is complete: its key, if it names one of ours.
void finish_sequence(KeyDecoder& decoder, std::uint8_t final, std::vector<Key>& out)
{
    const std::string sequence = decoder.pending;
    decoder.pending.clear();
    if (sequence.size() >= max_sequence_length) {
        return;
    }
    const char introducer = sequence[1];
    // The Linux console's F1..F5: ESC [ [ A..E.
    if (introducer == '[' && sequence.size() >= 3 && sequence[2] == '[') {
        return;
    }
    const std::string_view body = std::string_view(sequence).substr(2);
    const bool ss3_tilde = introducer == 'O' && final == '~';
    const std::optional<KeyKind> kind =
        ss3_tilde ? std::nullopt : csi_key(body, static_cast<char>(final));
    if (kind) {
        out.push_back({*kind, 0});
    }
}

void keep_in_sequence(KeyDecoder& decoder, std::uint8_t byte)
{
    if (decoder.pending.size() < max_sequence_length) {
        decoder.pending.push_back(static_cast<char>(byte));
    }
}

void feed_sequence(KeyDecoder& decoder, std::uint8_t byte, std::vector<Key>& out)
{
    const std::string& pending = decoder.pending;
    if (pending.size() == 1) {
        if (byte == '[' || byte == 'O') {
            decoder.pending.push_back(static_cast<char>(byte));
            return;
        }
        // Esc followed by anything else was the Esc key, and then that byte.
        decoder.pending.clear();
        out.push_back({KeyKind::Esc, 0});
        feed_plain(decoder, byte, out);
        return;
    }
    // A control byte (Esc too) or a byte outside the sequence alphabet ends
    // the unfinished sequence, which is dropped, and counts as itself.
    if (is_control(byte) || byte >= 0x7F) {
        decoder.pending.clear();
        feed_plain(decoder, byte, out);
        return;
    }
    if (pending.size() == 2 && pending[1] == '[' && byte == '[') {
        decoder.pending.push_back('[');
        return;
    }
    const bool linux_function_key = pending.size() == 3 && pending[2] == '[';
    if (!linux_function_key && (is_parameter(byte) || is_intermediate(byte))) {
        keep_in_sequence(decoder, byte);
        return;
    }
    // Every byte left here is 0x20..0x7E, and after ESC [ [ any of them ends it.
    if (is_final(byte) || linux_function_key) {
        finish_sequence(decoder, byte, out);
    }
}

}  // namespace

std::optional<KeyKind> control_key(std::uint8_t byte)
{
    for (const ControlKey& entry : control_keys) {
        if (entry.byte == byte) {
            return entry.kind;
        }
    }
    return std::nullopt;
}

void feed_byte(KeyDecoder& decoder, std::uint8_t byte, std::vector<Key>& out)
{
    if (decoder.pending.empty()) {
        feed_plain(decoder, byte, out);
    } else {
        decoder.after_cr = false;
        feed_sequence(decoder, byte, out);
    }
}

bool awaiting_more(const KeyDecoder& decoder)
{
    return !decoder.pending.empty();
}

void expire(KeyDecoder& decoder, std::vector<Key>& out)
{
    if (decoder.pending.size() == 1) {
        out.push_back({KeyKind::Esc, 0});
    }
    decoder.pending.clear();
}

}  // namespace platform
