// The pass works in blocks of a multiple of 256 bytes, yet everything that
// can be observed (bytes on disk, the screen, the state at every failure)
// is what reading and writing 256 bytes at a time gives (pass_steps.cpp).
// Before each step that can wait (opening, reading, closing) the terminal
// is brought up to date, so it never shows an older state while the pass
// waits on a slow disk.
#include "coder/file_pass.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>

#include "coder/command_tail.hpp"
#include "coder/numbers.hpp"
#include "coder/pass_ahead.hpp"
#include "coder/pass_steps.hpp"
#include "console/console.hpp"
#include "console/run_end.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/secrets.hpp"

namespace coder {

namespace {

using console::raise_if_error;
using console::raise_run_time_error;
using platform::ErrorNumber;

using pass::chunk_bytes;

// The pace of the output. When a failure unwinds the stack, this gives
// back the room reserved past the output's end, and both files then close
// without a word (what was written stays); the report follows once the
// run has unwound. Those calls can wait as every file call can, so the
// terminal is brought up to date first, as before the others; a frame
// that cannot be made now (no memory) is left to the end of the run.
struct HeldOutput {
    console::Console& console;
    platform::FileSystem& files;
    const platform::OwnedFd& fd;
    platform::OutputPace pace;
    int unwinding = std::uncaught_exceptions();

    HeldOutput(console::Console& shown, platform::FileSystem& file_system, const platform::OwnedFd& output) : console(shown), files(file_system), fd(output) {}
    ~HeldOutput() {
        if (std::uncaught_exceptions() > unwinding) {
            try {
                console::flush(console);
            } catch (...) {}
        }
        if (pace.reserved && fd.get() >= 0) (void)platform::release_room(files, fd.get());
    }
    HeldOutput(const HeldOutput&) = delete;
    HeldOutput& operator=(const HeldOutput&) = delete;
};

// A block of `asked` bytes in whole chunks, never more than the buffer.
std::size_t block_size(std::size_t asked, std::size_t buffer_bytes) { return std::clamp(asked / chunk_bytes * chunk_bytes, chunk_bytes, buffer_bytes); }

// The blocks in turn, each read and then written, until the input position
// reaches a length asked after the last read.
void run_blocks(console::Console& console, const pass::PassFiles& files, std::span<std::uint8_t> buffer, std::size_t block_bytes, Direction direction,
                KeyStream& stream, pass::ReadState& reading, std::int64_t& output_position) {
    buffer = buffer.first(std::min(buffer.size(), block_bytes));
    pass::ReadBlock block;
    do {
        // Reading may wait: the screen is brought up to date first.
        console::flush(console);
        block = pass::read_block(files.files, files.input_fd, buffer, direction, stream, reading);
        pass::write_block(console, files.files, files.output_fd, files.pace, block, stream.key_length, output_position);
    } while (!block.last);
}

}  // namespace

void run_file_pass(console::Console& console, const PassSetup& setup, Direction direction, std::span<const std::uint8_t> key, std::string_view extension) {
    KeyStream stream = make_key_stream(key);
    const platform::WipedAtEnd wipe_stream{stream.expanded};
    // The steady clock, not the time of day: a pass across a change to
    // summer time, or across midnight, still shows how long it took.
    const platform::Clock::time_point start = platform::Clock::now();

    if (read_command_tail(setup.command_line).empty()) raise_run_time_error(ErrorNumber::bad_file_name_or_number);
    // The logic reads the upper-case tail; the files are looked up under the
    // spelling typed, which has the same length.
    const std::string typed_tail = typed_command_tail(setup.command_line);
    // Opening may wait (a slow disk, a network file system): the key echo
    // is on the screen first.
    console::flush(console);
    platform::OpenedFile input = platform::open_input(setup.files, typed_tail);
    raise_if_error(input.error);

    const std::optional<std::string> name = output_name(typed_tail, extension);
    if (!name) raise_run_time_error(ErrorNumber::illegal_function_call);
    platform::OpenedFile output = platform::open_output(setup.files, *name, typed_tail, input);
    raise_if_error(output.error);
    HeldOutput held_output{console, setup.files, output.fd};

    const std::span<std::uint8_t> buffer = setup.buffer.first(setup.buffer.size() / chunk_bytes * chunk_bytes);
    const std::size_t block_bytes = block_size(setup.block_bytes, buffer.size());

    pass::ReadState reading;
    raise_if_error(platform::file_length(setup.files, input.fd.get(), reading.length));
    const bool in_place = input.identity == output.identity;
    // Room for a separate output is reserved ahead of the writer, from the
    // first write on. Blocks an older output already has are kept as they
    // are, so its length need not be asked.
    held_output.pace = platform::start_output(setup.files, output.fd.get(), reading.length, !in_place);

    std::int64_t output_position = 0;
    const pass::PassFiles fds{setup.files, input.fd.get(), output.fd.get(), held_output.pace};
    // In place a block is read before it is written over, one at a time.
    const bool ahead =
        !in_place && buffer.size() / block_bytes >= 2 && pass::run_blocks_ahead(console, fds, buffer, block_bytes, direction, stream, reading, output_position);
    if (!ahead) run_blocks(console, fds, buffer, block_bytes, direction, stream, reading, output_position);
    console::flush(console);

    // An older, longer output keeps no stale tail, and room reserved past
    // the end is given back; in place the file is the input and already has
    // its length.
    if (!in_place) {
        std::int64_t output_length = 0;
        raise_if_error(platform::file_length(setup.files, fds.output_fd, output_length));
        if (output_length > output_position || held_output.pace.reserved) {
            raise_if_error(platform::truncate_file(setup.files, fds.output_fd, output_position));
        }
        held_output.pace.reserved = false;
    }
    // The timing line and the normal end promise the bytes are on the
    // disk: a disk that fails at writeback fails the run here, as a write
    // does. The wait is part of the time shown.
    raise_if_error(platform::sync_output(setup.files, fds.output_fd));
    raise_if_error(platform::close_file(setup.files, input.fd.release()));
    raise_if_error(platform::close_file(setup.files, output.fd.release()));

    const std::int64_t seconds = elapsed_seconds(platform::Clock::now() - start);
    console::write_text_line(console, "It took" + number_text(seconds) + " seconds.");
}

}  // namespace coder
