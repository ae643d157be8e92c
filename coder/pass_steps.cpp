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

// The figures of the chunks that end in (start, end], one chunk every 256
// bytes from `start` and the last one ending at `end`; of these, only those
// that can stay in view are written. A block that read nothing still shows
// the figure of its empty chunk.
void show_figures(console::Console& console, std::int64_t start, std::int64_t end, std::int64_t length) {
    const auto chunk = static_cast<std::int64_t>(chunk_bytes);
    const std::int64_t chunks = std::max<std::int64_t>(1, (end - start + chunk - 1) / chunk);
    const std::int64_t first = std::max<std::int64_t>(1, chunks - figures_in_view(console.screen) + 1);
    for (std::int64_t n = first; n < chunks; ++n) show_progress(console, start + n * chunk, length);
    show_progress(console, end, length);
}

bool is_last(const ReadBlock& block, const ReadState& state, std::size_t key_length) {
    return block.read_error != ErrorNumber::none || block.length_error != ErrorNumber::none || (!block.bytes.empty() && key_length == 0) || block.stalled ||
           state.position >= state.length;
}

}  // namespace

ReadBlock read_block(platform::FileSystem& files, int input_fd, std::span<std::uint8_t> slot, Direction direction, KeyStream& stream, ReadState& state) {
    ReadBlock block;
    block.start = state.position;
    const std::int64_t remaining = state.length - state.position;
    const std::size_t asked = remaining > 0 ? static_cast<std::size_t>(std::min<std::int64_t>(remaining, std::ssize(slot))) : 0;

    std::size_t got = 0;
    if (asked > 0) block.read_error = platform::read_fully(files, input_fd, slot.data(), asked, block.start, got);
    block.bytes = slot.first(got);
    if (stream.key_length > 0) transform_block(direction, block.bytes, stream);
    state.position += static_cast<std::int64_t>(got);

    // Asked after the read, so that bytes added to the input while it ran
    // are still taken, as a loop that asks at every turn would.
    block.length_error = platform::file_length(files, input_fd, state.length);
    block.length = state.length;

    // A length that promises bytes no read delivers would loop forever.
    // One more look at the length lets a file that shrank end the loop.
    const bool stall = asked > 0 && got == 0;
    block.stalled = stall && state.stalled;
    state.stalled = stall;
    block.last = is_last(block, state, stream.key_length);
    return block;
}

void write_block(console::Console& console, platform::FileSystem& files, int output_fd, platform::OutputPace& pace, const ReadBlock& block,
                 std::size_t key_length, std::int64_t& output_position) {
    // A read that failed before its first byte ends the run at the read;
    // bytes it did deliver go out first, with their figures.
    if (block.bytes.empty()) raise_if_error(block.read_error);
    if (!block.bytes.empty() && key_length == 0) raise_run_time_error(ErrorNumber::illegal_function_call);

    std::size_t put = 0;
    ErrorNumber write_error =
        block.bytes.empty() ? ErrorNumber::none : platform::write_fully(files, output_fd, block.bytes.data(), block.bytes.size(), output_position, put);
    output_position += static_cast<std::int64_t>(put);
    if (write_error == ErrorNumber::none && put > 0) write_error = platform::pace_output(files, output_fd, pace, output_position);
    if (write_error != ErrorNumber::none) {
        // Chunk by chunk, the chunks that went out whole would have shown
        // their figures.
        const std::size_t whole = put / chunk_bytes * chunk_bytes;
        if (whole > 0 && block.length_error == ErrorNumber::none) {
            show_figures(console, block.start, block.start + static_cast<std::int64_t>(whole), block.length);
        }
        raise_run_time_error(write_error);
    }
    raise_if_error(block.length_error);
    show_figures(console, block.start, block.start + std::ssize(block.bytes), block.length);
    raise_if_error(block.read_error);
    if (block.stalled) raise_run_time_error(ErrorNumber::device_io_error);
}

}  // namespace coder::pass
