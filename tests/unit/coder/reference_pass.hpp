// A file pass for tests that does everything one 256-byte chunk at a time:
// the input length asked afresh at every use, every byte through
// the byte rule, one progress line per chunk. It shares no code with the
// product's block pass beyond the platform file functions, the console
// operations and the coder's small helpers, so that the two can be run on
// the same files and compared.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "coder/transform.hpp"
#include "console/console.hpp"
#include "console/run_end.hpp"
#include "platform/files.hpp"

namespace reference {

// Same contract as coder::run_file_pass, without a buffer: the files are
// opened, transformed chunk by chunk with the figure on row 4, cut when an
// older output was longer, closed, and the timing line written. Failures
// end the run through console::raise_run_time_error.
void run_chunk_pass(console::Console& console, platform::FileSystem& files, const std::string& command_line,
                    coder::Direction direction, std::span<const std::uint8_t> key, std::string_view extension);

}  // namespace reference
