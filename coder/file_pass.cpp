// The pass over the input file: open both files, transform the input into
// the output block by block with the progress figure on row 4, close them,
// and write how long it took.
//
// The pass works in blocks of a multiple of 256 bytes, yet everything that
// can be observed (bytes on disk, the screen, the state at every failure)
// is what reading and writing 256 bytes at a time gives: the figure of a
// block equals the figure of its last chunk, and figures never shrink, so
// the figures of the chunks inside a block would all have been covered.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "coder/coder.hpp"
#include "console/console.hpp"
#include "console/runtime_error.hpp"
#include "platform/files.hpp"

namespace coder {

namespace {

using platform::ErrorNumber;
using console::raise_if_error;
using console::raise_run_time_error;

constexpr std::size_t chunk_bytes = 256;
constexpr int progress_row = 4;

// An open file of the pass. When a failure unwinds the stack the report has
// already been written; the file is then closed without a word, and what
// was written to it stays.
struct HeldFile {
    platform::FileSystem& files;
    int fd = -1;

    HeldFile(platform::FileSystem& file_system, int descriptor) : files(file_system), fd(descriptor) {}
    ~HeldFile() {
        if (fd >= 0) (void)platform::close_file(files, fd);
    }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
};

// Closes now. The error number of the close, none when it closed cleanly.
[[nodiscard]] ErrorNumber close_now(HeldFile& file) { return platform::close_file(file.files, std::exchange(file.fd, -1)); }

void show_progress(console::Console& console, std::int64_t position, std::int64_t length) {
    console::set_cursor_row(console, progress_row);
    // The figure divides by the length: 0 by 0 is an invalid operation
    // (Overflow), anything else by 0 a division by zero.
    if (length == 0) raise_run_time_error(position == 0 ? ErrorNumber::overflow : ErrorNumber::division_by_zero);
    console::write_text_line(console, number_text(percentage(position, length)) + "%");
}

struct Files {
    HeldFile& input;
    HeldFile& output;
};

struct Positions {
    std::int64_t input = 0;
    std::int64_t output = 0;
};

// The blocks, until the input position reaches the length asked last.
void run_blocks(console::Console& console, Files files, std::span<std::uint8_t> buffer, Direction direction,
                KeyStream& stream, Positions& at) {
    platform::FileSystem& file_system = files.input.files;
    bool stalled = false;
    std::int64_t length = 0;
    do {
        raise_if_error(platform::file_length(file_system, files.input.fd, length));
        const std::int64_t remaining = length - at.input;
        const std::size_t count =
            remaining > 0 ? static_cast<std::size_t>(std::min<std::int64_t>(remaining, std::ssize(buffer))) : 0;

        std::size_t got = 0;
        const ErrorNumber read_error =
            count == 0 ? ErrorNumber::none : platform::read_fully(file_system, files.input.fd, buffer.data(), count, at.input, got);
        // A read that failed before its first byte ends the run at the read;
        // bytes it did deliver go out first, with their figure.
        if (got == 0) raise_if_error(read_error);
        if (got > 0 && stream.key_length == 0) raise_run_time_error(ErrorNumber::illegal_function_call);
        const std::span<std::uint8_t> block = buffer.first(got);
        transform_block(direction, block, stream);
        const std::int64_t block_start = at.input;
        at.input += static_cast<std::int64_t>(got);

        std::size_t put = 0;
        const ErrorNumber write_error =
            got == 0 ? ErrorNumber::none : platform::write_fully(file_system, files.output.fd, block.data(), got, at.output, put);
        at.output += static_cast<std::int64_t>(put);
        if (write_error != ErrorNumber::none) {
            // Chunk by chunk, the figure on screen would be that of the last
            // chunk that went out whole.
            const std::size_t whole = put / chunk_bytes * chunk_bytes;
            if (whole > 0) show_progress(console, block_start + static_cast<std::int64_t>(whole), length);
            raise_run_time_error(write_error);
        }
        show_progress(console, at.input, length);
        raise_if_error(read_error);

        // A length that promises bytes no read delivers would loop forever.
        // One more look at the length lets a file that shrank end the loop.
        const bool no_progress = count > 0 && got == 0;
        if (no_progress && stalled) raise_run_time_error(ErrorNumber::device_io_error);
        stalled = no_progress;
    } while (at.input < length);
}

}  // namespace

void run_file_pass(console::Console& console, const PassSetup& setup, Direction direction,
                   std::span<const std::uint8_t> key, std::string_view extension) {
    KeyStream stream = make_key_stream(key);
    const float start = seconds_since_midnight(platform::time_of_day());

    if (read_command_tail(setup.command_line).empty()) raise_run_time_error(ErrorNumber::bad_file_name_or_number);
    // The logic reads the upper-case tail; the files are looked up under the
    // spelling typed, which has the same length.
    const std::string typed_tail = typed_command_tail(setup.command_line);
    const platform::OpenedFile input = platform::open_input(setup.files, typed_tail);
    raise_if_error(input.error);
    HeldFile held_input{setup.files, input.fd};

    const std::optional<std::string> name = output_name(typed_tail, extension);
    if (!name) raise_run_time_error(ErrorNumber::illegal_function_call);
    const platform::OpenedFile output = platform::open_output(setup.files, *name, typed_tail, input);
    raise_if_error(output.error);
    HeldFile held_output{setup.files, output.fd};

    std::array<std::uint8_t, chunk_bytes> spare{};
    std::span<std::uint8_t> buffer = setup.buffer.first(setup.buffer.size() / chunk_bytes * chunk_bytes);
    if (buffer.empty()) buffer = spare;

    Positions at;
    run_blocks(console, Files{held_input, held_output}, buffer, direction, stream, at);

    // An older, longer output keeps no stale tail; in place the file is the
    // input and already has its length.
    if (input.identity != output.identity) {
        std::int64_t output_length = 0;
        raise_if_error(platform::file_length(setup.files, held_output.fd, output_length));
        if (output_length > at.output) raise_if_error(platform::truncate_file(setup.files, held_output.fd, at.output));
    }
    raise_if_error(close_now(held_input));
    raise_if_error(close_now(held_output));

    const float end = seconds_since_midnight(platform::time_of_day());
    console::write_text_line(console, "It took" + number_text(elapsed_seconds(start, end)) + " seconds.");
}

}  // namespace coder
