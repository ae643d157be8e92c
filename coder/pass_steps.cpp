// A block is a run of 256-byte chunks read and written at once, yet what it
// leaves is what its chunks, one at a time, would leave: the bytes on disk
// are the same, every failure is raised at the chunk that would meet it,
// and the screen shows what the chunks' figures would have left on it.
#include "coder/pass_steps.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "coder/numbers.hpp"
#include "console/run_end.hpp"

namespace coder::pass {

namespace {

using console::raise_if_error;
using console::raise_run_time_error;
using platform::ErrorNumber;

constexpr int progress_row = 4;
constexpr int longest_figure = 5;  // " 100%"

void show_progress(console::Console& console, std::int64_t position, std::int64_t length) {
    console::set_cursor_row(console, progress_row);
    // The figure divides by the length: 0 by 0 is an invalid operation
    // (Overflow), anything else by 0 a division by zero.
    if (length == 0) raise_run_time_error(position == 0 ? ErrorNumber::overflow : ErrorNumber::division_by_zero);
    console::write_text_line(console, number_text(percentage(position, length)) + "%");
}

// How many of the figures written one after another at the progress row
// can still be seen once they are all written. Where a figure stays clear
// of the bottom row of the text area, each covers the one before (figures
// never get shorter), and only the last is seen. Where it reaches that row,
// every figure scrolls the text area, and as many as the text area has
// rows may stay in view.
int figures_in_view(const console::Screen& screen) {
    const int text_rows = screen.height - 1;
    const int rows_spanned = (longest_figure + screen.width - 1) / std::max(1, screen.width);
    const int row = std::min(progress_row, text_rows);
    if (row + rows_spanned - 1 < text_rows) return 1;
    return std::max(1, text_rows);
}

// The figures of the chunks of the block's first `done` bytes, one chunk
// every 256 bytes from its start and the last one ending at `done`; of
// these, only those that can stay in view are written. A block that read
// nothing still shows the figure of its empty chunk.
void show_figures(console::Console& console, const ReadBlock& block, std::size_t done) {
    const std::int64_t start = block.start;
    const std::int64_t end = start + static_cast<std::int64_t>(done);
    const std::int64_t length = block.length;
    const auto chunk = static_cast<std::int64_t>(chunk_bytes);
    const std::int64_t chunks = std::max<std::int64_t>(1, (end - start + chunk - 1) / chunk);
    const std::int64_t first = std::max<std::int64_t>(1, chunks - figures_in_view(console.screen) + 1);
    for (std::int64_t n = first; n < chunks; ++n) show_progress(console, start + n * chunk, length);
    show_progress(console, end, length);
}

bool is_last(const ReadBlock& block, const Reader& reader) {
    const bool failed = block.read_error != ErrorNumber::none || block.length_error != ErrorNumber::none;
    return failed || block.key_error != ErrorNumber::none || block.stalled || reader.position >= reader.length;
}

// The bytes a block may ask for: what the length asked last promises, up
// to the slot's size.
std::size_t bytes_to_ask(const Reader& reader, std::span<std::uint8_t> slot) {
    const std::int64_t remaining = reader.length - reader.position;
    if (remaining <= 0) return 0;
    return static_cast<std::size_t>(std::min<std::int64_t>(remaining, std::ssize(slot)));
}

// Writes the block's bytes at the output position, then paces the output.
// `put` is what the file took. Returns the error of the write, or of a
// writeback behind it.
ErrorNumber put_bytes(Writer& writer, std::span<const std::uint8_t> bytes, std::size_t& put) {
    if (bytes.empty()) return ErrorNumber::none;
    platform::FileSystem& files = writer.files;
    const int fd = writer.output_fd;
    ErrorNumber error = platform::write_fully(files, fd, bytes.data(), bytes.size(), writer.position, put);
    writer.position += static_cast<std::int64_t>(put);
    if (error == ErrorNumber::none && put > 0) error = platform::pace_output(files, fd, writer.pace, writer.position);
    return error;
}

}  // namespace

ReadBlock read_block(Reader& reader, std::span<std::uint8_t> slot) {
    ReadBlock block;
    block.start = reader.position;
    const std::int64_t promised = reader.length;
    const std::size_t asked = bytes_to_ask(reader, slot);

    std::size_t got = 0;
    if (asked > 0) {
        block.read_error = platform::read_fully(reader.files, reader.input_fd, slot.data(), asked, block.start, got);
    }
    block.bytes = slot.first(got);
    if (reader.key.expanded.empty()) {
        if (got > 0) block.key_error = ErrorNumber::illegal_function_call;
    } else {
        transform_block(reader.direction, block.bytes, reader.key, block.start);
    }
    reader.position += static_cast<std::int64_t>(got);

    // Asked after the read, so that bytes added to the input while it ran
    // are still taken, as a loop that asks at every turn would.
    block.length_error = platform::file_length(reader.files, reader.input_fd, reader.length);
    block.length = reader.length;

    // A length that promises bytes no read delivers would loop forever.
    // One more look at the length lets a file that shrank end the loop.
    const bool met_no_error = block.read_error == ErrorNumber::none && block.length_error == ErrorNumber::none;
    block.cut = met_no_error && (got < asked || reader.length < promised);
    const bool stall = asked > 0 && got == 0;
    block.stalled = stall && reader.stalled;
    reader.stalled = stall;
    block.last = is_last(block, reader);
    return block;
}

ReadBlock part_within_file(const ReadBlock& block) {
    ReadBlock part = block;
    const std::int64_t in_file = std::clamp<std::int64_t>(block.length - block.start, 0, std::ssize(block.bytes));
    part.bytes = block.bytes.first(static_cast<std::size_t>(in_file) / chunk_bytes * chunk_bytes);
    part.stalled = false;
    part.last = true;
    return part;
}

void write_block(Writer& writer, const ReadBlock& block) {
    // A read that failed before its first byte ends the run at the read;
    // bytes it did deliver go out first, with their figures.
    if (block.bytes.empty()) raise_if_error(block.read_error);
    raise_if_error(block.key_error);

    std::size_t put = 0;
    if (const ErrorNumber error = put_bytes(writer, block.bytes, put); error != ErrorNumber::none) {
        // Chunk by chunk, the chunks that went out whole would have shown
        // their figures.
        const std::size_t whole = put / chunk_bytes * chunk_bytes;
        if (whole > 0 && block.length_error == ErrorNumber::none) show_figures(writer.console, block, whole);
        raise_run_time_error(error);
    }
    raise_if_error(block.length_error);
    show_figures(writer.console, block, block.bytes.size());
    raise_if_error(block.read_error);
    if (block.stalled) raise_run_time_error(ErrorNumber::device_io_error);
}

}  // namespace coder::pass
