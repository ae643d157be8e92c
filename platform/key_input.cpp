// Keys read from a descriptor: the terminal in raw mode, or a pipe or file
// whose bytes count as typed.
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/select.h>
#include <unistd.h>

#include "platform/key_input.hpp"
#include "platform/secrets.hpp"
#include "platform/terminal.hpp"

namespace platform {

namespace {

// How long the rest of a sequence may take to follow its Esc. Terminals
// send a sequence in one go; a person does not type Esc [ C that fast.
constexpr int sequence_wait_ms = 50;

// The most bytes one read takes.
constexpr std::size_t read_bytes = 4096;

// The most keys one read gives, which the decoded keys' storage is
// reserved for, so that it is never moved (leaving typed keys behind in
// freed, unlocked memory) as keys come. Each byte completes at most one
// key beyond those its own byte held back: an Esc or the start of a UTF-8
// character gives none, and the byte after it two. What the read before
// held back adds one: an Esc left pending, then a control byte, gives the
// Esc key and that byte's key. A read starts with no keys waiting.
constexpr std::size_t most_keys_of_a_read = read_bytes + 1;

// How a wait for a key ended; only the wait on a terminal ends for a redraw.
enum class Waited : std::uint8_t { ready, timed_out, redraw };

// Waits for the descriptor to have a byte (or its end) to read.
Waited wait_readable(int fd, int timeout_ms) {
    pollfd watch{};
    watch.fd = fd;
    watch.events = POLLIN;
    for (;;) {
        const int got = poll(&watch, 1, timeout_ms);
        if (got > 0) {
            return Waited::ready;
        }
        if (got == 0) {
            return Waited::timed_out;
        }
        if (errno != EINTR) {
            // poll itself failed: let the read find out what is wrong.
            return Waited::ready;
        }
    }
}

// Waits for a byte on the terminal, or for the redraw request that a
// continue after a stop or a resize leaves. SIGCONT and SIGWINCH are held
// back from the look at the request until pselect lets them through, so
// one that comes in between still cuts the wait short instead of waiting
// for the next key.
Waited wait_for_terminal(int fd, int timeout_ms) {
    if (fd < 0 || fd >= FD_SETSIZE) {
        return wait_readable(fd, timeout_ms);
    }
    sigset_t hold{};
    sigemptyset(&hold);
    sigaddset(&hold, SIGCONT);
    sigaddset(&hold, SIGWINCH);
    sigset_t before{};
    sigprocmask(SIG_BLOCK, &hold, &before);
    Waited result = Waited::ready;
    for (;;) {
        if (take_redraw_request()) {
            result = Waited::redraw;
            break;
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        timespec timeout{};
        timeout.tv_sec = timeout_ms / 1000;
        timeout.tv_nsec = static_cast<long>(timeout_ms % 1000) * 1'000'000L;
        const int got = pselect(fd + 1, &readable, nullptr, nullptr, timeout_ms < 0 ? nullptr : &timeout, &before);
        if (got > 0) {
            result = Waited::ready;
            break;
        }
        if (got == 0) {
            result = Waited::timed_out;
            break;
        }
        if (errno != EINTR) {
            // pselect itself failed: let the read find out what is wrong.
            result = Waited::ready;
            break;
        }
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    // A continue or a resize that came together with a key was held back
    // until the line above, where its handler ran: its redraw comes first,
    // and the key stays unread for the next wait.
    if (result == Waited::ready && take_redraw_request()) {
        result = Waited::redraw;
    }
    return result;
}

// One read, EINTR retried, EAGAIN waited out: how many bytes came, 0
// when the input has ended.
std::size_t read_some(int fd, std::uint8_t* data, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(fd, data, size);
        if (got > 0) {
            return static_cast<std::size_t>(got);
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            wait_readable(fd, -1);
            continue;
        }
        return 0;
    }
}

void end_input(KeyInput& input) {
    expire(input.decoder, input.ready);
    input.at_end = true;
}

// Reads once and decodes what came; on a terminal, first waits, giving a
// pending sequence only its short wait.
void fill(KeyInput& input) {
    if (input.terminal) {
        const bool pending = awaiting_more(input.decoder);
        switch (wait_for_terminal(input.fd, pending ? sequence_wait_ms : -1)) {
            case Waited::ready:
                break;
            case Waited::timed_out:
                expire(input.decoder, input.ready);
                return;
            case Waited::redraw:
                // A sequence cut by the stop keeps waiting for its rest.
                input.ready.push_back(Key{KeyKind::redraw, 0});
                return;
        }
    }
    std::uint8_t* const buffer = input.bytes_read.data();
    const std::size_t count = read_some(input.fd, buffer, input.bytes_read.size());
    if (count == 0) {
        end_input(input);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        feed_byte(input.decoder, buffer[i], input.ready);
    }
    // The bytes typed (a key code among them) stay nowhere but in the keys.
    wipe_bytes(buffer, count);
}

}  // namespace

bool has_ready_key(const KeyInput& input) { return input.next < input.ready.size(); }

KeyInput make_key_input(int fd, bool terminal, const GlyphTable& glyphs) {
    KeyInput input;
    input.fd = fd;
    input.terminal = terminal;
    input.decoder = make_key_decoder(glyphs);
    input.ready.reserve(most_keys_of_a_read);
    keep_in_memory(input.ready);
    input.bytes_read.resize(read_bytes);
    keep_in_memory(input.bytes_read);
    return input;
}

std::optional<Key> read_key(KeyInput& input) {
    for (;;) {
        if (has_ready_key(input)) {
            return input.ready[input.next++];
        }
        wipe(input.ready);
        input.next = 0;
        if (input.at_end) {
            return std::nullopt;
        }
        fill(input);
    }
}

void forget_taken_keys(KeyInput& input) {
    const auto taken = static_cast<std::ptrdiff_t>(input.next);
    input.ready.erase(input.ready.begin(), input.ready.begin() + taken);
    input.next = 0;
    wipe_spare(input.ready);
}

void discard_keys(KeyInput& input) {
    wipe(input.ready);
    input.next = 0;
    reset(input.decoder);
    if (input.terminal) {
        discard_typed_ahead(input.fd);
    }
}

void wait_for_any_key(KeyInput& input) {
    if (has_ready_key(input)) {
        ++input.next;
        return;
    }
    if (input.at_end) {
        return;
    }
    // One byte at a time: what follows the key stays unread, unless it is
    // the rest of the key's own sequence, which must not reach the shell.
    // Decoded in the input's own storage, reserved when it was made: the
    // wait comes after a report, also one of memory run out, and allocates
    // nothing.
    wipe(input.ready);
    input.next = 0;
    reset(input.decoder);
    std::uint8_t byte = 0;
    do {
        if (read_some(input.fd, &byte, 1) == 0) {
            input.at_end = true;
            break;
        }
        feed_byte(input.decoder, byte, input.ready);
        wipe(input.ready);
    } while (input.terminal && awaiting_more(input.decoder) &&
             wait_readable(input.fd, sequence_wait_ms) == Waited::ready);
    reset(input.decoder);
}

}  // namespace platform
