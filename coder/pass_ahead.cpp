// Reading ahead: a second thread reads and transforms blocks into a ring of
// slots, and the owner's thread takes them in file order, writes each,
// shows its figures and meets its failures. The steps are those of the
// loop that reads and writes in turn, so what the disk and the screen see
// is the same; only the reads come earlier.
//
// The reader touches the input, its slots and the reading side of the
// pass, nothing else: no screen, no report, no end of the run. It stops
// after the block that ends the pass, or when its stop is asked; the
// jthread asks and joins whatever way the owner leaves, so no thread
// outlives the pass.
#include "coder/pass_ahead.hpp"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <mutex>
#include <span>
#include <stop_token>
#include <thread>
#include <utility>

#include "platform/threads.hpp"

namespace coder::pass {

ReadAhead::ReadAhead(Reader& reader, std::span<std::uint8_t> buffer, std::size_t block_bytes) {
    count_ = std::min(ring_blocks, buffer.size() / block_bytes);
    for (std::size_t i = 0; i < count_; ++i) slots_[i] = buffer.subspan(i * block_bytes, block_bytes);
    auto body = [this, &reader](const std::stop_token& stop) { read_or_fail(stop, reader); };
    thread_ = platform::start_thread_without_signals(std::move(body));
}

// Slot n % count takes block n; a slot is read into again only once the
// owner has given it back.
void ReadAhead::read_blocks(const std::stop_token& stop, Reader& reader) {
    for (std::size_t n = 0;; ++n) {
        const std::size_t slot = n % count_;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, stop, [&] { return filled_ < count_; });
            if (stop.stop_requested()) return;
        }
        const ReadBlock block = read_block(reader, slots_[slot]);
        {
            const std::lock_guard lock(mutex_);
            blocks_[slot] = block;
            ++filled_;
        }
        changed_.notify_all();
        if (block.last) return;
    }
}

void ReadAhead::read_or_fail(const std::stop_token& stop, Reader& reader) {
    try {
        read_blocks(stop, reader);
    } catch (...) {
        {
            const std::lock_guard lock(mutex_);
            failure_ = std::current_exception();
        }
        changed_.notify_all();
    }
    // The thread's stack goes back to the thread library as it is.
    wipe_transform_traces();
}

ReadBlock ReadAhead::take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return filled_ > 0 || failure_; });
    if (filled_ == 0) std::rethrow_exception(failure_);
    return blocks_[taken_++ % count_];
}

void ReadAhead::give_back() {
    {
        const std::lock_guard lock(mutex_);
        --filled_;
    }
    changed_.notify_all();
}

}  // namespace coder::pass
