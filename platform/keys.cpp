// The key decoder: bytes from a terminal (or a pipe) into editing keys.
//
// A sequence starts with Esc:
//   ESC [ params (0x30-0x3F) intermediates (0x20-0x2F) final (0x40-0x7E)
//                                 a CSI; ESC O x an SS3
//   ESC [ M b x y                 an X10 mouse report: three raw bytes
//   ESC ] P _ ^ X ... BEL or ST   OSC, DCS, APC, PM and SOS strings
//   ESC [ 200 ~ ... ESC [ 201 ~   a bracketed paste; what stands between
//                                 is text
//   ESC and a printable byte      Alt and that key
// Sequences we do not know are read to their end and dropped whole, so that
// an arrow up, a mouse click or a terminal's answer never turns into Esc
// plus letters on the line.
//
// With UTF-8 input, a character of two to four bytes is one key: the code
// page 437 character that shows it, or a refused key when there is none.
#include <array>
#include <optional>

#include "platform/glyphs.hpp"
#include "platform/keys.hpp"

namespace platform {

namespace {

constexpr std::uint8_t esc = 27;
constexpr std::uint8_t bel = 7;

// Longer sequences are dropped; their bytes are still read to the final
// byte, but no longer kept.
constexpr std::size_t max_sequence_length = 32;

// The bytes of an X10 mouse report after ESC [ M.
constexpr int mouse_report_bytes = 3;

// A row of the tables below: a code (a byte, a final byte, a parameter)
// and the key it stands for.
template <typename Code>
struct CodeKey {
    Code code;
    KeyKind kind;
};

template <typename Code, std::size_t rows>
std::optional<KeyKind> key_of(const std::array<CodeKey<Code>, rows>& table, Code code) {
    for (const CodeKey<Code>& entry : table) {
        if (entry.code == code) {
            return entry.kind;
        }
    }
    return std::nullopt;
}

// The control characters that edit the line; every other byte below 32 is
// ignored. 10 is Enter too, but not right after 13 (see feed_plain).
constexpr std::array<CodeKey<std::uint8_t>, 11> control_keys{{
    {13, KeyKind::enter},
    {10, KeyKind::enter},
    {127, KeyKind::backspace},
    {8, KeyKind::backspace},
    {3, KeyKind::break_key},
    {29, KeyKind::left},
    {28, KeyKind::right},
    {11, KeyKind::home},  // Ctrl-K
    {14, KeyKind::end},   // Ctrl-N
    {21, KeyKind::esc},   // Ctrl-U
    {18, KeyKind::ins},   // Ctrl-R
}};

// Final byte -> key, for CSI and SS3 alike (any parameters, such as the
// modifier in ESC [ 1 ; 5 D, are ignored).
constexpr std::array<CodeKey<char>, 4> final_keys{{
    {'D', KeyKind::left},
    {'C', KeyKind::right},
    {'H', KeyKind::home},
    {'F', KeyKind::end},
}};

// ESC [ n ~ -> key, by its first parameter.
constexpr std::array<CodeKey<int>, 6> tilde_keys{{
    {1, KeyKind::home},
    {7, KeyKind::home},
    {4, KeyKind::end},
    {8, KeyKind::end},
    {2, KeyKind::ins},
    {3, KeyKind::del},
}};

// The bytes after Esc that open a string: OSC, DCS, APC, PM, SOS.
constexpr std::string_view string_introducers = "]P_^X";

// The markers around a bracketed paste, after ESC [.
constexpr std::string_view paste_start = "200~";
constexpr std::string_view paste_end = "201~";

bool is_control(std::uint8_t byte) { return byte < 0x20; }
bool is_printable(std::uint8_t byte) { return byte >= 0x20 && byte < 0x7F; }
bool is_parameter(std::uint8_t byte) { return byte >= 0x30 && byte <= 0x3F; }
bool is_intermediate(std::uint8_t byte) { return byte >= 0x20 && byte <= 0x2F; }
bool is_final(std::uint8_t byte) { return byte >= 0x40 && byte <= 0x7E; }
bool is_continuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

// `body` is what stands between the introducer (ESC [ or ESC O) and the
// final byte. Only digits and ';' are understood; a private marker
// (?, <, =, >) or an intermediate byte makes it a sequence we do not know.
std::optional<KeyKind> csi_key(std::string_view body, char final) {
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
    return final == '~' ? key_of(tilde_keys, first) : key_of(final_keys, final);
}

// Whether the bytes typed are UTF-8: in the character set the screen shows.
bool typed_in_utf8(const KeyDecoder& decoder) {
    const CharacterSet typed_in = decoder.glyphs->character_set;
    return typed_in == CharacterSet::utf8;
}

void start_escape(KeyDecoder& decoder) {
    decoder.state = DecoderState::escape;
    decoder.pending.assign(1, static_cast<char>(esc));
}

void to_ground(KeyDecoder& decoder) {
    decoder.state = DecoderState::ground;
    decoder.pending.clear();
    decoder.left = 0;
}

// How many bytes a UTF-8 character that starts with `lead` has; 0 when
// `lead` starts none.
int utf8_length(std::uint8_t lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// Whether `byte` may stand second in a character that starts with `lead`:
// no overlong forms, no surrogates, nothing past U+10FFFF.
bool fits_after_lead(std::uint8_t lead, std::uint8_t byte) {
    if (!is_continuation(byte)) return false;
    if (lead == 0xE0) return byte >= 0xA0;
    if (lead == 0xED) return byte <= 0x9F;
    if (lead == 0xF0) return byte >= 0x90;
    if (lead == 0xF4) return byte <= 0x8F;
    return true;
}

// A whole UTF-8 character: the line character whose glyph it is, if that
// is one the line can hold (32 to 255). The house, 127, is a character
// here: only as the byte 127 is it the DEL that Backspace sends.
void finish_utf8(KeyDecoder& decoder, std::vector<Key>& out) {
    const std::optional<std::uint8_t> byte = cp437_of_glyph(decoder.pending);
    to_ground(decoder);
    if (byte && *byte >= 32) {
        out.push_back({KeyKind::character, *byte});
    } else {
        out.push_back({KeyKind::refused, 0});
    }
}

// A control byte inside a paste is no editing key: pasted text never
// erases, moves or breaks. Only the line ends that a pasted line brings
// count, as Enter.
void feed_pasted_control(std::uint8_t byte, bool after_cr, std::vector<Key>& out) {
    if (byte == 13 || (byte == 10 && !after_cr)) {
        out.push_back({KeyKind::enter, 0});
    }
}

void feed_plain(KeyDecoder& decoder, std::uint8_t byte, std::vector<Key>& out) {
    const bool after_cr = decoder.after_cr;
    decoder.after_cr = byte == 13;
    if (byte == esc) {
        start_escape(decoder);
        return;
    }
    if (typed_in_utf8(decoder) && byte >= 0x80) {
        if (utf8_length(byte) == 0) {
            out.push_back({KeyKind::refused, 0});
            return;
        }
        decoder.state = DecoderState::utf8;
        decoder.pending.assign(1, static_cast<char>(byte));
        decoder.left = utf8_length(byte) - 1;
        return;
    }
    if (!is_control(byte) && byte != 127) {
        out.push_back({KeyKind::character, byte});
        return;
    }
    if (decoder.in_paste) {
        feed_pasted_control(byte, after_cr, out);
        return;
    }
    if (byte == 10 && after_cr) {
        return;
    }
    if (const std::optional<KeyKind> kind = control_key(byte)) {
        out.push_back({*kind, 0});
    }
}

void feed_utf8(KeyDecoder& decoder, std::uint8_t byte, std::vector<Key>& out) {
    const auto lead = static_cast<std::uint8_t>(decoder.pending[0]);
    const bool second = decoder.pending.size() == 1;
    const bool fits = second ? fits_after_lead(lead, byte) : is_continuation(byte);
    if (!fits) {
        // A character cut short is refused; the byte that cut it counts
        // as itself.
        to_ground(decoder);
        out.push_back({KeyKind::refused, 0});
        feed_plain(decoder, byte, out);
        return;
    }
    decoder.pending.push_back(static_cast<char>(byte));
    if (--decoder.left == 0) {
        finish_utf8(decoder, out);
    }
}

// A sequence is complete: its key, if it names one of ours.
void finish_sequence(KeyDecoder& decoder, std::uint8_t final, std::vector<Key>& out) {
    // Copied where no allocation is needed: the key wait decodes too, also
    // once memory has run out.
    std::array<char, max_sequence_length> kept{};
    const std::size_t length = decoder.pending.copy(kept.data(), kept.size());
    const bool too_long = decoder.pending.size() >= max_sequence_length;
    to_ground(decoder);
    if (too_long) {
        return;
    }
    const std::string_view sequence(kept.data(), length);
    const char introducer = sequence[1];
    const std::string_view body = std::string_view(sequence).substr(2);
    if (introducer == '[') {
        // The Linux console's F1..F5: ESC [ [ A..E.
        if (!body.empty() && body[0] == '[') {
            return;
        }
        if (body.empty() && final == 'M') {
            decoder.state = DecoderState::mouse;
            decoder.left = mouse_report_bytes;
            return;
        }
        const auto is_marker = [&](std::string_view marker) {
            return body.size() + 1 == marker.size() && marker.starts_with(body) &&
                   marker.back() == static_cast<char>(final);
        };
        if (is_marker(paste_start)) {
            decoder.in_paste = true;
            return;
        }
        if (is_marker(paste_end)) {
            decoder.in_paste = false;
            return;
        }
    }
    // Inside a paste no sequence is a key: the text is typed as it stands.
    if (decoder.in_paste) {
        return;
    }
    const bool ss3_tilde = introducer == 'O' && final == '~';
    const std::optional<KeyKind> kind = ss3_tilde ? std::nullopt : csi_key(body, static_cast<char>(final));
    if (kind) {
        out.push_back({*kind, 0});
    }
}

void keep_in_sequence(KeyDecoder& decoder, std::uint8_t byte) {
    if (decoder.pending.size() < max_sequence_length) {
        decoder.pending.push_back(static_cast<char>(byte));
    }
}

// The byte after a lone Esc.
void feed_escape(KeyDecoder& decoder, std::uint8_t byte, std::vector<Key>& out) {
    if (decoder.in_paste && byte != '[') {
        // A pasted Esc is no key; only ESC [ may begin the end marker.
        to_ground(decoder);
        feed_plain(decoder, byte, out);
        return;
    }
    if (byte == '[' || byte == 'O') {
        decoder.state = DecoderState::sequence;
        decoder.pending.push_back(static_cast<char>(byte));
        return;
    }
    if (string_introducers.find(static_cast<char>(byte)) != std::string_view::npos) {
        decoder.state = DecoderState::string;
        decoder.pending.clear();
        return;
    }
    if (is_printable(byte) || byte >= 0x80) {
        // Alt and a key: neither Esc nor the key's character. A UTF-8
        // character after the Esc goes the same way.
        to_ground(decoder);
        if (typed_in_utf8(decoder) && utf8_length(byte) > 0) {
            decoder.state = DecoderState::alt_utf8;
            decoder.left = utf8_length(byte) - 1;
        }
        return;
    }
    // Esc followed by a control byte was the Esc key, and then that byte.
    to_ground(decoder);
    out.push_back({KeyKind::esc, 0});
    feed_plain(decoder, byte, out);
}

void feed_sequence(KeyDecoder& decoder, std::uint8_t byte, std::vector<Key>& out) {
    const std::string& pending = decoder.pending;
    // A control byte (Esc too) or a byte outside the sequence alphabet ends
    // the unfinished sequence, which is dropped, and counts as itself.
    if (is_control(byte) || byte >= 0x7F) {
        to_ground(decoder);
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

// Inside a string: everything up to BEL or ST (ESC \) is dropped. Another
// Esc starts a sequence of its own; any other control byte cuts the string
// and counts as itself, so that Enter and Ctrl-C always work.
void feed_string(KeyDecoder& decoder, std::uint8_t byte, std::vector<Key>& out) {
    if (decoder.state == DecoderState::string_escape) {
        if (byte == '\\') {
            to_ground(decoder);
            return;
        }
        start_escape(decoder);
        feed_escape(decoder, byte, out);
        return;
    }
    if (byte == bel) {
        to_ground(decoder);
        return;
    }
    if (byte == esc) {
        decoder.state = DecoderState::string_escape;
        return;
    }
    if (is_control(byte)) {
        to_ground(decoder);
        feed_plain(decoder, byte, out);
    }
}

// The raw bytes of a mouse report: dropped, whatever they are.
void feed_mouse(KeyDecoder& decoder) {
    if (--decoder.left == 0) {
        to_ground(decoder);
    }
}

// The rest of a UTF-8 character after Alt: dropped; a byte that is no
// part of it counts as itself.
void feed_alt_utf8(KeyDecoder& decoder, std::uint8_t byte, std::vector<Key>& out) {
    if (!is_continuation(byte)) {
        to_ground(decoder);
        feed_plain(decoder, byte, out);
        return;
    }
    if (--decoder.left == 0) {
        to_ground(decoder);
    }
}

}  // namespace

std::optional<KeyKind> control_key(std::uint8_t byte) { return key_of(control_keys, byte); }

KeyDecoder make_key_decoder(const GlyphTable& glyphs) {
    KeyDecoder decoder;
    decoder.glyphs = &glyphs;
    // What a sequence holds never outgrows this: decoding allocates nothing.
    decoder.pending.reserve(max_sequence_length);
    return decoder;
}

void feed_byte(KeyDecoder& decoder, std::uint8_t byte, std::vector<Key>& out) {
    if (decoder.state != DecoderState::ground) {
        decoder.after_cr = false;
    }
    switch (decoder.state) {
        case DecoderState::ground:
            feed_plain(decoder, byte, out);
            return;
        case DecoderState::escape:
            feed_escape(decoder, byte, out);
            return;
        case DecoderState::sequence:
            feed_sequence(decoder, byte, out);
            return;
        case DecoderState::string:
        case DecoderState::string_escape:
            feed_string(decoder, byte, out);
            return;
        case DecoderState::mouse:
            feed_mouse(decoder);
            return;
        case DecoderState::alt_utf8:
            feed_alt_utf8(decoder, byte, out);
            return;
        case DecoderState::utf8:
            feed_utf8(decoder, byte, out);
            return;
    }
}

bool awaiting_more(const KeyDecoder& decoder) { return decoder.state != DecoderState::ground || decoder.in_paste; }

void expire(KeyDecoder& decoder, std::vector<Key>& out) {
    if (decoder.state == DecoderState::escape && !decoder.in_paste) {
        out.push_back({KeyKind::esc, 0});
    }
    if (decoder.state == DecoderState::utf8) {
        out.push_back({KeyKind::refused, 0});
    }
    to_ground(decoder);
    decoder.in_paste = false;
}

void reset(KeyDecoder& decoder) {
    // A fresh decoder with the storage reserved before, so that a reset
    // allocates nothing either.
    KeyDecoder fresh;
    fresh.glyphs = decoder.glyphs;
    fresh.pending = std::move(decoder.pending);
    fresh.pending.clear();
    decoder = std::move(fresh);
}

}  // namespace platform
