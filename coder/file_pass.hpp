// The pass over the input file, from opening both files to the timing line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "coder/transform.hpp"
#include "console/console.hpp"
#include "platform/files.hpp"
#include "platform/record_store.hpp"

namespace coder {

// The most blocks the pass holds at once: read ahead, and being written.
inline constexpr std::size_t ring_blocks = 4;

struct PassSetup {
    platform::FileSystem& files;
    std::string command_line;        // read afresh for each name
    std::span<std::uint8_t> buffer;  // reserved at start; a multiple of 256 bytes, one at least
    // The most bytes of one block (see block_bytes_for), a multiple of 256
    // that divides the buffer into up to ring_blocks blocks.
    std::size_t block_bytes;
    // Where an in-place pass keeps its record; none: it keeps none (a
    // scripted file system, whose descriptors no real store can use).
    platform::RecordStore* records = nullptr;
    // The bytes an in-place pass writes between two records, at most
    // (whole blocks and whole sectors; see record_window_for).
    std::uint64_t record_window = KORV_RECORD_WINDOW_BYTES;
};

// The bytes of each block of a pass over an input of `length` bytes, with
// blocks of `asked` bytes asked for: whole chunks, one at least, and no
// more than one percent of the input, so that the figure drawn after each
// block passes no whole percent, on a device however slow.
[[nodiscard]] std::size_t block_bytes_for(std::size_t asked, std::int64_t length);

// Opens both files, transforms the input into the output block by block
// with the progress figure on row 4, closes them and writes the timing line.
// To a separate output, with a buffer of two blocks or more and an input
// longer than one (blocks as asked), a second thread reads and transforms ahead while this
// one writes in order, draws and meets every failure; otherwise, and in
// place, one block is read and then written.
void run_file_pass(console::Console& console, const PassSetup& setup, Direction direction,
                   std::span<const std::uint8_t> key, std::string_view extension);

}  // namespace coder
