// The steps of the pass over the blocks: reading a block (and transforming
// it), then writing it and showing its figures. Every way of running the
// blocks takes the same steps in the same order, so each leaves what
// reading and writing 256 bytes at a time leaves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "coder/transform.hpp"
#include "console/console.hpp"
#include "platform/errors.hpp"
#include "platform/files.hpp"

namespace coder::pass {

inline constexpr std::size_t chunk_bytes = 256;

// One block as read, with what the writer must show or raise for it. The
// reading step fills it and touches no screen, so that it can run on
// another thread.
struct ReadBlock {
    using ErrorNumber = platform::ErrorNumber;
    std::span<std::uint8_t> bytes;                 // what the read gave, transformed
    std::int64_t start = 0;                        // the input position before the read
    ErrorNumber read_error = ErrorNumber::none;    // met after `bytes`
    ErrorNumber key_error = ErrorNumber::none;     // bytes read, and no key to transform them
    ErrorNumber length_error = ErrorNumber::none;  // asking the length after the read
    std::int64_t length = 0;                       // the input length asked after the read
    bool stalled = false;                          // the second block in a row to get none
    // The input ended before the length asked last promised, or is now
    // shorter than that, with no error met: another program cut it.
    bool cut = false;
    bool last = false;  // the pass ends with this block
};

// The reading side of the pass: the input, the key, and what reading
// carries from one block to the next. Only the reading step touches it,
// on whichever thread reads.
struct Reader {
    platform::FileSystem& files;
    Direction direction;
    KeyStream key;
    int input_fd = -1;
    std::int64_t position = 0;  // the input position
    std::int64_t length = 0;    // the input length, asked after the last read
    bool stalled = false;       // the last block asked for bytes and got none
};

// The writing side of the pass: the screen and the output. Only the
// writing step touches it, on the thread that meets every end.
struct Writer {
    console::Console& console;
    platform::FileSystem& files;
    int output_fd = -1;
    platform::OutputPace pace{};
    std::int64_t position = 0;  // the output position
};

// Reads the next block into `slot` at the input position: as many bytes as
// the length asked last promises, up to the slot's size; transforms them
// (not with an empty key: that is the writer's error to raise); asks the
// length again. Raises nothing and draws nothing.
[[nodiscard]] ReadBlock read_block(Reader& reader, std::span<std::uint8_t> slot);

// Of a block whose input was cut: the whole chunks that were read and lie
// in the file as it now is, which one chunk at a time would have written.
[[nodiscard]] ReadBlock part_within_file(const ReadBlock& block);

// Writes a block at the output position and shows its figures, raising the
// failures the block carries where the chunk-by-chunk loop meets them: a
// read that failed before its first byte, an empty key, the write, the
// length, a read that failed after some bytes, a length that promises
// bytes no read delivers. A writeback behind the writer that fails (see
// `pace`) is met as a failure of this block's write once all of it is put.
void write_block(Writer& writer, const ReadBlock& block);

}  // namespace coder::pass
