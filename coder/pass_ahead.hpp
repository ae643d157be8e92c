// The blocks to a separate output, with a second thread reading ahead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "coder/transform.hpp"
#include "coder/file_pass.hpp"
#include "coder/pass_steps.hpp"
#include "console/console.hpp"
#include "platform/files.hpp"

namespace coder::pass {

// The blocks from `reading` on, until the block that ends the pass: the
// reader fills up to ring_blocks slots of `block_bytes` from `buffer`
// (two or more), this thread writes them in order and shows their figures.
// The seam's read_at and length are called from the reader thread on the
// input while write_at runs here on the output; the pace is this thread's.
// Raises what write_block raises, and what the reader threw once the
// blocks before it are written, with the reader stopped and joined first.
// False, with nothing read, when no thread could be started.
[[nodiscard]] bool run_blocks_ahead(console::Console& console, const PassFiles& files, std::span<std::uint8_t> buffer, std::size_t block_bytes,
                                    Direction direction, KeyStream& stream, ReadState& reading, std::int64_t& output_position);

}  // namespace coder::pass
