// One pass over the input file: its collaborators and its state as
// members, its steps as methods, from opening both files to closing them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "coder/file_pass.hpp"
#include "coder/pass_ahead.hpp"
#include "coder/pass_steps.hpp"
#include "coder/transform.hpp"
#include "console/console.hpp"
#include "platform/files.hpp"
#include "platform/record_store.hpp"

namespace coder {

// How the blocks go, chosen once the files are open and the input's length
// is known.
enum class Way : std::uint8_t {
    in_place,      // the output is the input's file: each block read, then written over itself
    reader_ahead,  // to a separate output, with a second thread reading ahead
    in_turn,       // to a separate output, each block read and then written
};

class Pass {
public:
    // Lays out the key; nothing is opened yet.
    Pass(console::Console& console, const PassSetup& setup, Direction direction, std::span<const std::uint8_t> key);
    // Stops the reader, brings the terminal up to date when a failure
    // unwinds past an open output, gives back the room reserved past its
    // end, wipes the key; then both files close without a word (what was
    // written stays).
    ~Pass();
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

    // Opens the input, then the output named from it and `extension`.
    void open_files(std::string_view extension);
    // The blocks, the way chosen, then the output cut to its length and
    // synced, and both files closed.
    void run();

private:
    void start();
    void run_in_place();
    void run_ahead();
    void run_in_turn();
    void trim_output();
    void close_files();

    console::Console& console_;
    platform::FileSystem& files_;
    std::string_view command_line_;
    std::span<std::uint8_t> buffer_;  // whole chunks
    std::size_t block_bytes_;         // as asked, then no more than a percent of the input
    std::size_t slots_;               // the blocks asked that the buffer holds
    platform::RecordStore* records_;  // where an in-place pass keeps its record (none: nowhere)
    std::uint64_t record_window_;     // the bytes it writes between two records, at most
    bool output_synced_ = false;      // the in-place pass left every byte on the disk
    int unwinding_;
    platform::OpenedFile input_;
    platform::OpenedFile output_;
    Way way_ = Way::in_turn;
    pass::Reader reader_;
    pass::Writer writer_;
    std::optional<pass::ReadAhead> ahead_;  // after reader_: stopped before it goes
};

}  // namespace coder
