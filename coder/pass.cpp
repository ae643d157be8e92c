// The pass works in blocks of a multiple of 256 bytes, yet everything that
// can be observed (bytes on disk, the screen, the state at every failure)
// is what reading and writing 256 bytes at a time gives (pass_steps.cpp).
// Before each step that can wait (opening, reading, closing) the terminal
// is brought up to date, so it never shows an older state while the pass
// waits on a slow disk.
#include "coder/pass.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "coder/command_tail.hpp"
#include "coder/pass_in_place.hpp"
#include "console/run_end.hpp"
#include "platform/secrets.hpp"

namespace coder {

namespace {

using console::raise_if_error;
using console::raise_run_time_error;
using platform::ErrorNumber;

using pass::chunk_bytes;

std::span<std::uint8_t> whole_chunks(std::span<std::uint8_t> buffer) {
    const std::size_t whole = buffer.size() / chunk_bytes * chunk_bytes;
    return buffer.first(whole);
}

// In place a block is read before it is written over, one at a time. To a
// separate output a second thread reads ahead when the buffer holds two
// of the blocks asked or more, and the file is longer than one of them.
Way way_for(bool in_place, std::size_t slots, bool one_block) {
    if (in_place) return Way::in_place;
    return slots >= 2 && !one_block ? Way::reader_ahead : Way::in_turn;
}

}  // namespace

std::size_t block_bytes_for(std::size_t asked, std::int64_t length) {
    // One percent of the length, in whole chunks.
    const auto percent = static_cast<std::uint64_t>(std::max<std::int64_t>(length, 0)) / 100;
    const auto most = static_cast<std::size_t>(percent / chunk_bytes * chunk_bytes);
    return std::max(chunk_bytes, std::min(asked, most) / chunk_bytes * chunk_bytes);
}

Pass::Pass(console::Console& console, const PassSetup& setup, Direction direction, std::span<const std::uint8_t> key)
    : console_(console),
      files_(setup.files),
      command_line_(setup.command_line),
      buffer_(whole_chunks(setup.buffer)),
      block_bytes_(std::clamp(setup.block_bytes / chunk_bytes * chunk_bytes, chunk_bytes, buffer_.size())),
      slots_(buffer_.size() / block_bytes_),
      records_(setup.records),
      record_window_(setup.record_window),
      unwinding_(std::uncaught_exceptions()),
      reader_{setup.files, direction, make_key_stream(key)},
      writer_{console, setup.files} {}

Pass::~Pass() {
    ahead_.reset();
    // Giving back the room and closing the files can wait, as every file
    // call can, so the terminal is brought up to date first; a frame that
    // cannot be made now (no memory) is left to the end of the run.
    const bool output_open = output_.fd.get() >= 0;
    if (output_open && std::uncaught_exceptions() > unwinding_) {
        try {
            console::flush(console_);
        } catch (...) {}
    }
    if (output_open && writer_.pace.reserved) (void)platform::release_room(files_, output_.fd.get());
    platform::wipe(reader_.key.expanded);
    wipe_transform_traces();
}

void Pass::open_files(std::string_view extension) {
    if (read_command_tail(command_line_).empty()) raise_run_time_error(ErrorNumber::bad_file_name_or_number);
    // The logic reads the upper-case tail; the files are looked up under the
    // spelling typed, which has the same length.
    const std::string typed_tail = typed_command_tail(command_line_);
    // Opening may wait (a slow disk, a network file system): the key echo
    // is on the screen first.
    console::flush(console_);
    input_ = platform::open_input(files_, typed_tail);
    raise_if_error(input_.error);

    const std::optional<std::string> name = output_name(typed_tail, extension);
    if (!name) raise_run_time_error(ErrorNumber::illegal_function_call);
    output_ = platform::open_output(files_, *name, typed_tail, input_);
    raise_if_error(output_.error);
}

void Pass::run() {
    start();
    switch (way_) {
        case Way::in_place:
            run_in_place();
            break;
        case Way::reader_ahead:
            run_ahead();
            break;
        case Way::in_turn:
            run_in_turn();
            break;
    }
    close_files();
}

// The input's length, the way, and the output's pace.
void Pass::start() {
    reader_.input_fd = input_.fd.get();
    writer_.output_fd = output_.fd.get();
    raise_if_error(platform::file_length(files_, reader_.input_fd, reader_.length));
    // One block as asked: too little to read ahead, whatever blocks it is
    // cut into for its figures.
    const bool one_block = reader_.length <= static_cast<std::int64_t>(block_bytes_);
    block_bytes_ = block_bytes_for(block_bytes_, reader_.length);
    way_ = way_for(output_.is_input, slots_, one_block);
    // Room for a separate output is reserved ahead of the writer, from the
    // first write on. Blocks an older output already has are kept as they
    // are, so its length need not be asked.
    // A file that an in-place pass left cut short is settled in place:
    // copied now, it would give neither its old bytes nor their transform.
    if (way_ != Way::in_place && records_ != nullptr && has_pass_record(*records_, reader_.input_fd, input_.path)) {
        raise_run_time_error(ErrorNumber::interrupted_pass_elsewhere);
    }
    const bool reserve = way_ != Way::in_place;
    writer_.pace = platform::start_output(files_, writer_.output_fd, reader_.length, reserve);
}

// Each block read and then written back over the bytes it came from, with
// the record that lets a pass cut short be finished or undone
// (coder/pass_in_place.cpp). The file keeps its length: one that another
// program cuts meanwhile ends the pass at the block that finds it shorter,
// once the whole chunks of that block still in the file are written;
// nothing goes past its new end.
void Pass::run_in_place() {
    output_synced_ =
        InPlacePass(reader_, writer_, buffer_, block_bytes_, RecordedFile{records_, output_.path, record_window_})
            .run();
}

// The reader runs ahead on a second thread while this one writes the
// blocks in order; with no thread to be had, the blocks go in turn.
void Pass::run_ahead() {
    try {
        ahead_.emplace(reader_, buffer_, block_bytes_);
    } catch (const std::system_error&) {
        return run_in_turn();
    } catch (const std::bad_alloc&) {
        return run_in_turn();
    }
    for (;;) {
        // Waiting for the reader may take as long as a read: the terminal
        // is brought up to date first.
        console::flush(console_);
        const pass::ReadBlock block = ahead_->take();
        pass::write_block(writer_, block);
        ahead_->give_back();
        if (block.last) break;
    }
    ahead_.reset();
    console::flush(console_);
    trim_output();
}

// To a separate output, each block read into the first slot and then
// written, until the input position reaches a length asked after the last
// read.
void Pass::run_in_turn() {
    const std::span<std::uint8_t> slot = buffer_.first(block_bytes_);
    pass::ReadBlock block;
    do {
        // Reading may wait: the screen is brought up to date first.
        console::flush(console_);
        block = pass::read_block(reader_, slot);
        pass::write_block(writer_, block);
    } while (!block.last);
    console::flush(console_);
    trim_output();
}

// An older, longer output keeps no stale tail, and room reserved past the
// end is given back.
void Pass::trim_output() {
    std::int64_t output_length = 0;
    raise_if_error(platform::file_length(files_, writer_.output_fd, output_length));
    if (output_length > writer_.position || writer_.pace.reserved) {
        raise_if_error(platform::truncate_file(files_, writer_.output_fd, writer_.position));
    }
    writer_.pace.reserved = false;
}

// The timing line and the normal end promise the bytes are on the disk: a
// disk that fails at writeback fails the run here, as a write does. The
// wait is part of the time shown.
void Pass::close_files() {
    if (!output_synced_) raise_if_error(platform::sync_output(files_, writer_.output_fd));
    raise_if_error(platform::close_file(files_, input_.fd.release()));
    raise_if_error(platform::close_file(files_, output_.fd.release()));
}

}  // namespace coder
