// The steps of the pass over the blocks: reading a block (and transforming
// it), then writing it and showing its figures. The loop that reads and
// writes in turn and the loop whose reading runs ahead on a second thread
// take the same steps in the same order, so both leave what reading and
// writing 256 bytes at a time leaves.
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

// The two files of the pass and the pace of the output, which only the
// writing step uses.
struct PassFiles {
    platform::FileSystem& files;
    int input_fd = -1;
    int output_fd = -1;
    platform::OutputPace& pace;
};

// One block as read, with what the writer must show or raise for it. The
// reading step fills it and touches no screen, so that it can run on
// another thread.
struct ReadBlock {
    std::span<std::uint8_t> bytes;                                     // what the read gave, transformed
    std::int64_t start = 0;                                            // the input position before the read
    platform::ErrorNumber read_error = platform::ErrorNumber::none;    // met after `bytes`
    platform::ErrorNumber length_error = platform::ErrorNumber::none;  // asking the length after the read
    std::int64_t length = 0;                                           // the input length asked after the read
    bool stalled = false;                                              // the second block in a row that asked for bytes and got none
    bool last = false;                                                 // the pass ends with this block, normally or not
};

// What reading carries from one block to the next.
struct ReadState {
    std::int64_t position = 0;  // the input position
    std::int64_t length = 0;    // the input length, asked after the last read
    bool stalled = false;       // the last block asked for bytes and got none
};

// Reads the next block into `slot` at the input position: as many bytes as
// the length asked last promises, up to the slot's size; transforms them
// (not with an empty key: that is the writer's error to raise); asks the
// length again. Raises nothing and draws nothing.
[[nodiscard]] ReadBlock read_block(platform::FileSystem& files, int input_fd, std::span<std::uint8_t> slot, Direction direction, KeyStream& stream,
                                   ReadState& state);

// Writes a block at the output position and shows its figures, raising the
// failures the block carries where the chunk-by-chunk loop meets them: a
// read that failed before its first byte, an empty key, the write, the
// length, a read that failed after some bytes, a length that promises
// bytes no read delivers. A writeback behind the writer that fails (see
// `pace`) is met as a failure of this block's write once all of it is put.
void write_block(console::Console& console, platform::FileSystem& files, int output_fd, platform::OutputPace& pace, const ReadBlock& block,
                 std::size_t key_length, std::int64_t& output_position);

}  // namespace coder::pass
