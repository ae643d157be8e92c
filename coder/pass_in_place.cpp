// The in-place pass and its record. Going forward, each window of the file
// is read once before it is written (its table built from the bytes as
// they are; its pages kept in the cache), the record of it made durable,
// then the window's blocks read (from the cache), transformed and written
// back as in any pass, and synced; each window after the first is read on
// a thread of its own while the one below it is written, and the record's
// place is made ready there while the first is read. Sector 0 goes first,
// alone, synced before the rest. Undoing goes down, window by window, and
// puts sector 0 back last. So what a cut leaves is always what the record
// on disk says (docs/design.md).
#include "coder/pass_in_place.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <numeric>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "console/run_end.hpp"
#include "platform/files.hpp"
#include "platform/threads.hpp"

namespace coder {

namespace {

using console::raise_if_error;
using console::raise_run_time_error;
using platform::ErrorNumber;
using record::sector_bytes;

Direction opposite(Direction direction) { return direction == Direction::add ? Direction::subtract : Direction::add; }

std::size_t piece(std::span<std::uint8_t> slot, std::uint64_t left) {
    return static_cast<std::size_t>(std::min<std::uint64_t>(slot.size(), left));
}

}  // namespace

void Alongside::start(std::function<void()> work) {
    try {
        // Every signal stays with the thread that draws the screen.
        thread_ = platform::start_thread_without_signals([work](const std::stop_token&) { work(); });
    } catch (const std::system_error&) {
        work();
    } catch (const std::bad_alloc&) {
        work();
    }
}

void Alongside::wait() {
    if (thread_.joinable()) thread_.join();
}

Alongside::~Alongside() { wait(); }

std::uint64_t record_window_for(std::size_t block, std::uint64_t asked) {
    const std::uint64_t unit = std::lcm<std::uint64_t>(std::max<std::size_t>(block, 1), sector_bytes);
    const std::uint64_t most = std::max(unit, record::most_entries * sector_bytes / unit * unit);
    return std::min(most, std::max(unit, asked / unit * unit));
}

bool has_pass_record(platform::RecordStore& records, int fd, const std::string& path) {
    const platform::FoundRecord found = records.find(fd, path);
    return found.error != 0 || record::newest(found.candidates).has_value();
}

InPlacePass::InPlacePass(pass::Reader& reader, pass::Writer& writer, std::span<std::uint8_t> buffer,
                         std::size_t block_bytes, const RecordedFile& file)
    : reader_(reader),
      writer_(writer),
      slot_(buffer.first(block_bytes)),
      buffer_(buffer),
      file_(file),
      window_(record_window_for(block_bytes, file.window)),
      first_window_(record_window_for(block_bytes, window_ / 4)) {}

// A place made ready that no record went to is taken away again: it
// holds none, so whether that reaches the disk does not matter.
InPlacePass::~InPlacePass() {
    if (const std::optional<platform::RecordPlace> unused = prepared_place())
        (void)file_.records->drop(writer_.output_fd, file_.path, *unused);
}

bool InPlacePass::run() {
    settle_and_run();
    return recording_;
}

void InPlacePass::settle_and_run() {
    // Nothing to write (an empty file, or no key to write with) needs no
    // record: the first block meets the error as before.
    if (file_.records == nullptr || reader_.length <= 0 || reader_.key.expanded.empty()) {
        recording_ = false;
        forward(0, nullptr);
        return;
    }
    console::flush(writer_.console);
    const platform::FoundRecord found = file_.records->find(writer_.output_fd, file_.path);
    if (found.error != 0) raise_run_time_error(platform::file_error_number(platform::FileStep::read, -found.error));
    std::optional<record::PassRecord> kept = record::newest(found.candidates);
    if (!kept) return forward(0, nullptr);
    record_ = std::move(*kept);
    have_record_ = true;
    place_ = found.place;
    if (static_cast<std::uint64_t>(reader_.length) < record_.high)
        raise_run_time_error(ErrorNumber::interrupted_pass_unsettled);

    std::vector<std::uint8_t> sector0(
        static_cast<std::size_t>(std::min<std::uint64_t>(sector_bytes, static_cast<std::uint64_t>(reader_.length))));
    std::size_t got = 0;
    raise_if_error(platform::read_fully(reader_.files, reader_.input_fd, sector0.data(), sector0.size(), 0, got));
    if (got != sector0.size()) raise_run_time_error(ErrorNumber::interrupted_pass_unsettled);
    const record::KeyFit fit = record::check_key(record_, sector0, reader_.key);
    if (fit == record::KeyFit::wrong) raise_run_time_error(ErrorNumber::interrupted_pass_wrong_key);
    const bool finishing = record_.direction == reader_.direction;
    if (fit == record::KeyFit::untouched) {
        // The pass had changed nothing: the record goes, and this run is a
        // new pass, or (the other program) has nothing to undo.
        drop_record();
        place_.reset();
        if (finishing) return forward(0, nullptr);
        pass::ReadBlock nothing;
        nothing.start = reader_.length;
        nothing.length = reader_.length;
        pass::write_block(writer_, nothing);
        return;
    }
    const States transformed = settle();
    if (finishing) {
        forward(record_.low, &transformed);
    } else {
        undo(transformed);
    }
}

// From `from` to the end, window by window; the first one's sectors in
// `done` are transformed already (a pass being finished), and its record
// is the one found. Each window after the first is read, and its table
// built, while the one before is written and synced.
void InPlacePass::forward(std::uint64_t from, const States* done) {
    seek(from);
    std::uint64_t low = from;
    std::uint64_t high = done != nullptr ? record_.high : UINT64_MAX;
    if (done == nullptr && recording_) {
        // Read before anything is written: a smaller window, so that the
        // writing starts sooner.
        high = window_end(low, first_window_);
        if (!place_) prepare_place(std::min<std::uint64_t>(window_, static_cast<std::uint64_t>(reader_.length)));
        read_window(low, high, false);
        wait_for_place();
    }
    // The next window is read from here on, while this one's record is
    // kept and its blocks written; not where no record can be kept.
    bool reading_ahead = recording_ && (place_ || prepared_) && high < static_cast<std::uint64_t>(reader_.length);
    if (reading_ahead) read_ahead(high, window_end(high, window_));
    if (done == nullptr) keep_record();
    for (;;) {
        pass::ReadBlock block;
        // A file of one sector has nothing to order sector 0 before.
        bool first = recording_ && low == 0 && done == nullptr && high > sector_bytes;
        do {
            // Reading may wait: the screen is brought up to date first.
            console::flush(writer_.console);
            const std::uint64_t left = high - static_cast<std::uint64_t>(reader_.position);
            block = pass::read_block(reader_, slot_.first(piece(slot_, left)));
            if (done != nullptr) keep_as_read(block, low, *done, true);
            if (first) write_sector0();
            first = false;
            // Blocks smaller than a sector that are read after sector 0 went
            // out read its new bytes: they take the ones it was given.
            if (sector0_written_) take_sector0(block);
            write_or_end_at_cut(block);
        } while (!block.last && static_cast<std::uint64_t>(reader_.position) < high);
        console::flush(writer_.console);
        // The window on the disk, before the record moves past it.
        if (recording_) {
            sync();
            let_go(low, high);
        }
        if (block.last) break;
        low = static_cast<std::uint64_t>(reader_.position);
        high = UINT64_MAX;
        done = nullptr;
        if (reading_ahead) {
            take_ahead();
            high = record_.high;
            reading_ahead = recording_ && high < static_cast<std::uint64_t>(reader_.length);
            if (reading_ahead) read_ahead(high, window_end(high, window_));
            keep_record();
        }
    }
    drop_record();
}

// Where a window from `low` of at most `bytes` ends: at the file's end if
// sooner.
std::uint64_t InPlacePass::window_end(std::uint64_t low, std::uint64_t bytes) const {
    return std::min<std::uint64_t>(low + bytes, static_cast<std::uint64_t>(reader_.length));
}

// A block whose file another program cut shorter meanwhile: the whole
// chunks of it still in the file go out, and the pass ends there.
void InPlacePass::write_or_end_at_cut(const pass::ReadBlock& block) {
    if (block.cut) {
        const pass::ReadBlock part = pass::part_within_file(block);
        if (!part.bytes.empty()) pass::write_block(writer_, part);
        raise_run_time_error(ErrorNumber::input_past_end_of_file);
    }
    pass::write_block(writer_, block);
}

// Sector 0 as the pass makes it, written and synced before anything else:
// while any sector is transformed, sector 0 is.
void InPlacePass::write_sector0() {
    if (sector0_.empty()) return;
    std::size_t put = 0;
    raise_if_error(platform::write_fully(writer_.files, writer_.output_fd, sector0_.data(), sector0_.size(), 0, put));
    sync();
    sector0_written_ = true;
}

void InPlacePass::take_sector0(pass::ReadBlock& block) const {
    const auto from = static_cast<std::size_t>(block.start);
    const std::size_t to = std::min(from + block.bytes.size(), sector0_.size());
    if (from < to)
        std::copy(sector0_.begin() + static_cast<std::ptrdiff_t>(from),
                  sector0_.begin() + static_cast<std::ptrdiff_t>(to), block.bytes.begin());
}

// Every sector of the record's window and below it back as it was: the
// found window first (the bytes of it `transformed`), then each window
// below, each with its record.
void InPlacePass::undo(const States& transformed) {
    undo_total_ = record_.high;
    undo_window(record_.low, record_.high, transformed);
    std::uint64_t high = record_.low;
    while (high > 0) {
        const std::uint64_t low = (high - 1) / window_ * window_;
        std::uint64_t read_to = high;
        read_window(low, read_to, true);
        if (read_to != high) raise_run_time_error(ErrorNumber::interrupted_pass_unsettled);
        keep_record();
        undo_window(low, high, {});
        high = low;
    }
    drop_record();
}

// The window's transformed bytes back (all of them when `transformed` is
// empty); with the window at 0, sector 0 last, after the others are on
// the disk.
void InPlacePass::undo_window(std::uint64_t low, std::uint64_t high, const States& transformed) {
    const std::uint64_t split = low == 0 ? std::min<std::uint64_t>(sector_bytes, high) : low;
    undo_blocks(split, high, transformed, low);
    if (low == 0) {
        if (split < high) sync();
        undo_blocks(0, split, transformed, low);
    }
    sync();
    let_go(low, high);
}

void InPlacePass::undo_blocks(std::uint64_t from, std::uint64_t to, const States& transformed, std::uint64_t low) {
    seek(from);
    while (static_cast<std::uint64_t>(reader_.position) < to) {
        console::flush(writer_.console);
        pass::ReadBlock block =
            pass::read_block(reader_, slot_.first(piece(slot_, to - static_cast<std::uint64_t>(reader_.position))));
        if (!transformed.empty()) keep_as_read(block, low, transformed, false);
        // The figure counts what is undone, of all there is to undo.
        if (block.cut) raise_run_time_error(ErrorNumber::input_past_end_of_file);
        block.start = static_cast<std::int64_t>(undone_);
        block.length = static_cast<std::int64_t>(undo_total_);
        pass::write_block(writer_, block);
        if (block.bytes.empty()) raise_run_time_error(ErrorNumber::interrupted_pass_unsettled);
        undone_ += block.bytes.size();
    }
}

// Reads [low, high) before it is written and builds its table, from the
// bytes as they are, or (`undone`) as they were before the pass: the
// record's fields are set for that window. A file that ends sooner ends
// the window with it.
void InPlacePass::read_window(std::uint64_t low, std::uint64_t& high, bool undone) {
    console::flush(writer_.console);
    WindowTable read = table_of(buffer_, low, high, undone, !undone && low == 0 ? &sector0_ : nullptr);
    raise_if_error(read.error);
    if (!undone && low == 0) {
        record_.key_check = record::sector_hash(sector0_);
        transform_block(reader_.direction, sector0_, reader_.key, 0);
    }
    take_table(read.table, undone ? opposite(reader_.direction) : reader_.direction);
    high = record_.high;
}

// The window [low, high) read, and its table built, on the thread
// alongside while the window below it is written: it reads bytes no write
// of this pass has touched yet, into the part of the buffer the blocks
// leave. Where they leave none, or no thread can be had, it is read now.
void InPlacePass::read_ahead(std::uint64_t low, std::uint64_t high) {
    const std::span<std::uint8_t> spare = buffer_.subspan(slot_.size());
    if (spare.empty()) {
        console::flush(writer_.console);
        ahead_ = table_of(buffer_, low, high, false, nullptr);
        return;
    }
    alongside_.start([this, spare, low, high] { ahead_ = table_of(spare, low, high, false, nullptr); });
}

void InPlacePass::take_ahead() {
    alongside_.wait();
    raise_if_error(ahead_.error);
    take_table(ahead_.table, reader_.direction);
}

void InPlacePass::take_table(record::TableBuilder& table, Direction direction) {
    record_.direction = direction;
    record_.length = static_cast<std::uint64_t>(reader_.length);
    ++record_.sequence;
    table.finish(record_);
}

// The table of [low, high) read into `into`, from the bytes as they are
// or (`undone`) with the pass's transform undone; with `sector0`, the
// bytes of sector 0 kept there as read. It reads the file and nothing
// else of the pass: it may run on the thread alongside.
InPlacePass::WindowTable InPlacePass::table_of(std::span<std::uint8_t> into, std::uint64_t low, std::uint64_t high,
                                               bool undone, std::vector<std::uint8_t>* sector0) const {
    WindowTable read{record::TableBuilder(low), ErrorNumber::none};
    std::uint64_t at = low;
    while (at < high) {
        std::size_t got = 0;
        read.error = platform::read_fully_cached(reader_.files, reader_.input_fd, into.data(), piece(into, high - at),
                                                 static_cast<std::int64_t>(at), got);
        if (read.error != ErrorNumber::none || got == 0) break;
        // The disk reads the next piece while this one is hashed.
        if (at + got < high)
            (void)reader_.files.read_soon(reader_.input_fd, static_cast<std::int64_t>(at + got),
                                          static_cast<std::int64_t>(piece(into, high - at - got)));
        const std::span<std::uint8_t> bytes = into.first(got);
        if (undone) {
            transform_block(reader_.direction, bytes, reader_.key, static_cast<std::int64_t>(at));
        } else if (sector0 != nullptr && at < sector_bytes) {
            // Sector 0 before the pass: the key check, and the bytes the
            // pass writes first.
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(sector_bytes - at, got));
            sector0->insert(sector0->end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
        }
        read.table.add(bytes);
        at += got;
    }
    return read;
}

// Which bytes of the found window are transformed.
InPlacePass::States InPlacePass::settle() {
    console::flush(writer_.console);
    record::WindowSettler settler(record_, reader_.key);
    std::uint64_t at = record_.low;
    while (at < record_.high) {
        std::size_t got = 0;
        raise_if_error(platform::read_fully_cached(reader_.files, reader_.input_fd, buffer_.data(),
                                                   piece(buffer_, record_.high - at), static_cast<std::int64_t>(at),
                                                   got));
        if (got == 0) break;
        settler.add(buffer_.first(got));
        at += got;
    }
    record::WindowSettler::Result settled = settler.finish();
    if (settled.outcome != record::WindowSettler::Outcome::settled)
        raise_run_time_error(ErrorNumber::interrupted_pass_unsettled);
    return std::move(settled.sectors);
}

// The place of the records of a new pass made ready while its first
// window is read, on the thread alongside: the attribute where it takes a
// record of the pass's largest window, else the file beside.
// keep_record() waits for it.
void InPlacePass::prepare_place(std::uint64_t window_bytes) {
    const std::size_t bytes = record::encoded_bytes(record::sectors_between(0, window_bytes));
    preparing_ = true;
    alongside_.start([this, bytes] {
        for (const platform::RecordPlace place : {platform::RecordPlace::attribute, platform::RecordPlace::beside}) {
            if (file_.records->prepare(writer_.output_fd, file_.path, place, bytes) == 0) {
                prepared_ = place;
                return;
            }
        }
    });
}

void InPlacePass::wait_for_place() {
    if (preparing_) alongside_.wait();
    preparing_ = false;
}

// The place made ready, once it is, and no longer kept as such.
std::optional<platform::RecordPlace> InPlacePass::prepared_place() {
    wait_for_place();
    return std::exchange(prepared_, std::nullopt);
}

// The record made durable where it is kept: the first one where its
// place was made ready (else nowhere: the pass then runs without one).
// Once kept, a record that cannot be written again ends the run: the one
// on disk still says what the file holds.
void InPlacePass::keep_record() {
    if (!recording_) return;
    const std::vector<std::uint8_t> bytes = record::encode(record_);
    if (place_) {
        const int failed = file_.records->keep(writer_.output_fd, file_.path, *place_, bytes, record_.sequence);
        if (failed != 0) raise_run_time_error(platform::file_error_number(platform::FileStep::write, -failed));
        have_record_ = true;
        return;
    }
    if (const std::optional<platform::RecordPlace> ready = prepared_place()) {
        if (file_.records->keep(writer_.output_fd, file_.path, *ready, bytes, record_.sequence) == 0) {
            place_ = ready;
            have_record_ = true;
            return;
        }
        (void)file_.records->drop(writer_.output_fd, file_.path, *ready);
    }
    recording_ = false;
    sector0_.clear();
}

void InPlacePass::drop_record() {
    if (!have_record_ || !place_) return;
    const int failed = file_.records->drop(writer_.output_fd, file_.path, *place_);
    if (failed != 0) raise_run_time_error(platform::file_error_number(platform::FileStep::write, -failed));
    have_record_ = false;
}

void InPlacePass::seek(std::uint64_t offset) {
    reader_.position = static_cast<std::int64_t>(offset);
    writer_.position = static_cast<std::int64_t>(offset);
    reader_.stalled = false;
}

// The bytes of the block that need no transform put back as they were
// read (read_block transformed them all): finishing, the bytes of the
// window already transformed; undoing, those that are not.
void InPlacePass::keep_as_read(pass::ReadBlock& block, std::uint64_t low, const States& states, bool finishing) {
    const auto start = static_cast<std::uint64_t>(block.start);
    const std::uint64_t end = start + block.bytes.size();
    const auto put_back = [&](std::uint64_t from, std::uint64_t to) {
        from = std::max(from, start);
        to = std::min(to, end);
        if (from >= to) return;
        const std::span<std::uint8_t> bytes =
            block.bytes.subspan(static_cast<std::size_t>(from - start), static_cast<std::size_t>(to - from));
        transform_block(opposite(reader_.direction), bytes, reader_.key, static_cast<std::int64_t>(from));
    };
    const std::size_t first = start > low ? static_cast<std::size_t>((start - low) / sector_bytes) : 0;
    for (std::size_t sector = first; sector < states.size(); ++sector) {
        const std::uint64_t at = low + sector * sector_bytes;
        if (at >= end) break;
        const record::Transformed state = states[sector];
        if (finishing) {
            put_back(at + state.from, at + state.to);
        } else {
            put_back(at, at + state.from);
            put_back(at + state.to, at + sector_bytes);
        }
    }
}

// A window's pages, read twice and written, let go of once it is on the
// disk, unless the file was in the page cache before the pass.
void InPlacePass::let_go(std::uint64_t low, std::uint64_t high) {
    if (writer_.pace.keep_cached || high <= low) return;
    (void)writer_.files.drop_cached(writer_.output_fd, static_cast<std::int64_t>(low),
                                    static_cast<std::int64_t>(high - low));
}

void InPlacePass::sync() { raise_if_error(platform::sync_output(writer_.files, writer_.output_fd)); }

}  // namespace coder
