// The blocks to a separate output with reading ahead: a second thread reads
// and transforms blocks into a ring of slots, and this thread takes them in
// file order, writes each, shows its figures and meets its failures. The
// steps are those of the loop that reads and writes in turn, so what the
// disk and the screen see is the same; only the reads come earlier.
//
// The reader touches the input, its slots and the key stream, nothing
// else: no screen, no report, no end of the run. It stops after the block
// that ends the pass, or when told to; whatever way this thread leaves, it
// tells the reader to stop and waits for it, so no thread outlives the pass.
#include "coder/pass_ahead.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <new>
#include <span>
#include <system_error>
#include <thread>

#include "platform/threads.hpp"

namespace coder::pass {

namespace {

struct Ring {
    std::array<std::span<std::uint8_t>, ring_blocks> slots{};
    std::array<ReadBlock, ring_blocks> blocks{};  // the block read into each slot
    std::size_t count = 0;                        // slots in use
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t filled = 0;  // blocks read and not yet written (guarded by mutex)
    bool stop = false;       // the reader must leave (guarded by mutex)
    // What the reader threw, handed to the writer once the blocks before it
    // are written (guarded by mutex). Reading raises nothing by design; this
    // keeps a fault there (a bad_alloc in a test file system) from ending
    // the process from the wrong thread.
    std::exception_ptr failure;
};

struct Reading {
    platform::FileSystem& files;
    int input_fd;
    Direction direction;
    KeyStream& stream;
    ReadState& state;
};

// Slot n % count takes block n; a slot is read into again only once the
// writer has given it back.
void read_ahead(Ring& ring, const Reading& reading) {
    for (std::size_t n = 0;; ++n) {
        const std::size_t slot = n % ring.count;
        {
            std::unique_lock lock(ring.mutex);
            ring.changed.wait(lock, [&] { return ring.stop || ring.filled < ring.count; });
            if (ring.stop) return;
        }
        const ReadBlock block = read_block(reading.files, reading.input_fd, ring.slots[slot], reading.direction, reading.stream, reading.state);
        {
            const std::lock_guard lock(ring.mutex);
            ring.blocks[slot] = block;
            ++ring.filled;
        }
        ring.changed.notify_all();
        if (block.last) return;
    }
}

void read_ahead_or_fail(Ring& ring, const Reading& reading) {
    try {
        read_ahead(ring, reading);
    } catch (...) {
        {
            const std::lock_guard lock(ring.mutex);
            ring.failure = std::current_exception();
        }
        ring.changed.notify_all();
    }
}

// Stops the reader and waits for it, on the way out of a normal loop end
// and of every failure alike.
struct ReaderStop {
    Ring& ring;
    std::thread& thread;

    ReaderStop(Ring& reader_ring, std::thread& reader) : ring(reader_ring), thread(reader) {}
    // Also while a failure unwinds the stack: a thread still joinable
    // when its object goes would end the program.
    ~ReaderStop() {
        {
            const std::lock_guard lock(ring.mutex);
            ring.stop = true;
        }
        ring.changed.notify_all();
        thread.join();
    }
    ReaderStop(const ReaderStop&) = delete;
    ReaderStop& operator=(const ReaderStop&) = delete;
};

ReadBlock take_block(Ring& ring, std::size_t slot) {
    std::unique_lock lock(ring.mutex);
    ring.changed.wait(lock, [&] { return ring.filled > 0 || ring.failure; });
    if (ring.filled == 0) std::rethrow_exception(ring.failure);
    return ring.blocks[slot];
}

void give_back(Ring& ring) {
    {
        const std::lock_guard lock(ring.mutex);
        --ring.filled;
    }
    ring.changed.notify_all();
}

}  // namespace

bool run_blocks_ahead(console::Console& console, const PassFiles& files, std::span<std::uint8_t> buffer, std::size_t block_bytes, Direction direction,
                      KeyStream& stream, ReadState& reading, std::int64_t& output_position) {
    Ring ring;
    ring.count = std::min(ring_blocks, buffer.size() / block_bytes);
    for (std::size_t i = 0; i < ring.count; ++i) ring.slots[i] = buffer.subspan(i * block_bytes, block_bytes);
    const std::size_t key_length = stream.key_length;

    std::thread thread;
    try {
        thread = platform::start_thread_without_signals(
            [&ring, reader = Reading{files.files, files.input_fd, direction, stream, reading}] { read_ahead_or_fail(ring, reader); });
    } catch (const std::system_error&) {
        return false;  // no thread to be had: the caller reads and writes in turn
    } catch (const std::bad_alloc&) {
        return false;
    }
    const ReaderStop stop{ring, thread};

    for (std::size_t n = 0;; ++n) {
        // Waiting for the reader may take as long as a read: the terminal
        // is brought up to date first.
        console::flush(console);
        const ReadBlock block = take_block(ring, n % ring.count);
        write_block(console, files.files, files.output_fd, files.pace, block, key_length, output_position);
        give_back(ring);
        if (block.last) return true;
    }
}

}  // namespace coder::pass
