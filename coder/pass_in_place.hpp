// The in-place way of running the blocks, with the record that lets the
// next run finish or undo a pass cut short (docs/design.md, "The record
// of an in-place pass").
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "coder/pass_steps.hpp"
#include "coder/progress_record.hpp"
#include "platform/files.hpp"
#include "platform/record_store.hpp"

namespace coder {

// The window of a record for blocks of `block` bytes: whole blocks and
// whole sectors, as near `asked` as that allows, at least one of each and
// never more sectors than a record holds.
[[nodiscard]] std::uint64_t record_window_for(std::size_t block, std::uint64_t asked);

// Whether the file open as `fd` (found as `path`) holds the record of a
// pass cut short.
[[nodiscard]] bool has_pass_record(platform::RecordStore& records, int fd, const std::string& path);

// Work on a thread of its own (a sync, the place of the record made
// ready), waited for before what must follow it; done at start() where no
// thread can be had. Work still running when it goes is waited for. Its
// thread takes no signal.
class Alongside {
public:
    Alongside() = default;
    Alongside(const Alongside&) = delete;
    Alongside& operator=(const Alongside&) = delete;
    ~Alongside();
    void start(std::function<void()> work);
    void wait();

private:
    std::jthread thread_;
};

// The file in place: where its record goes.
struct RecordedFile {
    platform::RecordStore* records = nullptr;  // none: the pass runs without a record
    std::string path;                          // the file's name as found, for the record beside it
    std::uint64_t window = 0;                  // asked for; see record_window_for
};

// One in-place pass over the reader's and writer's file (one file, two
// descriptors), each block read into `slot` and written back over itself.
// A record found is settled first: this program finishes a pass it
// started, the other one undoes it; another key, or a window that cannot
// be settled, ends the run before anything is written. With a record, the
// data is synced and the record removed before run() returns, and it says
// so: true when the file needs no further sync.
class InPlacePass {
public:
    // Blocks of `block_bytes` at the front of `buffer`; the whole buffer
    // reads the first window before it is written, the rest of it each
    // next window while the one below is written.
    InPlacePass(pass::Reader& reader, pass::Writer& writer, std::span<std::uint8_t> buffer, std::size_t block_bytes,
                const RecordedFile& file);
    InPlacePass(const InPlacePass&) = delete;
    InPlacePass& operator=(const InPlacePass&) = delete;
    ~InPlacePass();
    [[nodiscard]] bool run();

private:
    void settle_and_run();
    using States = std::vector<record::Transformed>;  // per sector of a window: its bytes transformed

    void forward(std::uint64_t from, const States* done);
    void undo(const States& transformed);
    void undo_blocks(std::uint64_t from, std::uint64_t to, const States& transformed, std::uint64_t low);
    void undo_window(std::uint64_t low, std::uint64_t high, const States& transformed);
    void write_sector0();
    void take_sector0(pass::ReadBlock& block) const;
    void write_or_end_at_cut(const pass::ReadBlock& block);

    // A window's table as read, and how the reading ended.
    struct WindowTable {
        record::TableBuilder table;
        platform::ErrorNumber error = platform::ErrorNumber::none;
    };
    void read_window(std::uint64_t low, std::uint64_t& high, bool undone);
    void read_ahead(std::uint64_t low, std::uint64_t high);
    void take_ahead();
    void take_table(record::TableBuilder& table, Direction direction);
    [[nodiscard]] WindowTable table_of(std::span<std::uint8_t> into, std::uint64_t low, std::uint64_t high, bool undone,
                                       std::vector<std::uint8_t>* sector0) const;
    [[nodiscard]] std::uint64_t window_end(std::uint64_t low, std::uint64_t bytes) const;
    [[nodiscard]] States settle();
    void prepare_place(std::uint64_t window_bytes);
    void wait_for_place();
    [[nodiscard]] std::optional<platform::RecordPlace> prepared_place();
    void keep_record();
    void drop_record();
    void seek(std::uint64_t offset);
    void keep_as_read(pass::ReadBlock& block, std::uint64_t low, const States& states, bool finishing);
    void sync();
    void let_go(std::uint64_t low, std::uint64_t high);

    pass::Reader& reader_;
    pass::Writer& writer_;
    std::span<std::uint8_t> slot_;
    std::span<std::uint8_t> buffer_;  // for reading a window ahead of its blocks
    RecordedFile file_;
    std::uint64_t window_;
    std::uint64_t first_window_;  // a new pass's first window, read before anything is written
    record::PassRecord record_;
    bool have_record_ = false;                       // record_ is the one on disk
    std::optional<platform::RecordPlace> place_;     // where it is kept; none: nowhere
    bool recording_ = true;                          // a record can be kept
    std::vector<std::uint8_t> sector0_;              // sector 0 as the pass makes it, written alone first
    bool sector0_written_ = false;                   // and it went out
    std::uint64_t undo_total_ = 0;                   // the bytes an undoing run's figure counts to
    std::uint64_t undone_ = 0;                       // and has done
    bool preparing_ = false;                         // the place of the first record is made ready alongside
    std::optional<platform::RecordPlace> prepared_;  // and it is, with nothing in it yet
    WindowTable ahead_{record::TableBuilder(0)};     // the window above this one, read alongside
    // The place made ready while the first window is read; then the
    // window above this one, read while this one is written.
    Alongside alongside_;
};

}  // namespace coder
