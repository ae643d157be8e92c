// Reading ahead on a second thread, for the blocks to a separate output.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <span>
#include <stop_token>
#include <thread>

#include "coder/file_pass.hpp"
#include "coder/pass_steps.hpp"

namespace coder::pass {

// A reader thread that takes the reading steps on `reader` into a ring of
// slots, up to ring_blocks of them, until the block that ends the pass;
// the thread that owns this takes the blocks in file order. The files'
// read_at and length are called from the reader thread on the input while
// write_at runs on the owner's thread on the output.
class ReadAhead {
public:
    // Starts the reader on slots of `block_bytes` from `buffer` (two or
    // more). Throws what starting a thread throws when none can be had.
    ReadAhead(Reader& reader, std::span<std::uint8_t> buffer, std::size_t block_bytes);
    // The reader is told to stop and joined (the thread's own end), also
    // while a failure unwinds the stack.
    ~ReadAhead() = default;
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The next block in file order, once it is read; what the reader threw
    // instead, once the blocks before it are taken.
    [[nodiscard]] ReadBlock take();
    // The slot of the block taken last is free to be read into again.
    void give_back();

private:
    void read_blocks(const std::stop_token& stop, Reader& reader);
    void read_or_fail(const std::stop_token& stop, Reader& reader);

    std::array<std::span<std::uint8_t>, ring_blocks> slots_{};
    std::array<ReadBlock, ring_blocks> blocks_{};  // the block read into each slot
    std::size_t count_ = 0;                        // slots in use
    std::size_t taken_ = 0;                        // blocks taken by the owner
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::size_t filled_ = 0;  // blocks read and not yet given back (guarded by mutex_)
    // What the reader threw, handed to the owner once the blocks before it
    // are taken (guarded by mutex_). Reading raises nothing by design; this
    // keeps a fault there (a bad_alloc in a test file system) from ending
    // the process from the wrong thread.
    std::exception_ptr failure_;
    std::jthread thread_;  // last: stopped and joined before the rest goes
};

}  // namespace coder::pass
