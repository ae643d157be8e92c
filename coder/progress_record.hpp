// The record of an in-place pass: what it says, its bytes, and how the
// window it names is settled when a pass stopped part way (docs/design.md,
// "The record of an in-place pass").
//
// A record says: the bytes [0, low) are transformed (in `direction`), the
// bytes [high, length) are not, and each sector of the window [low, high)
// is one or the other, or, where a write stopped inside it, transformed on
// one side of a point and not on the other. For each sector of the window
// it holds a hash of the bytes the sector had before the pass changed it,
// which tells the states apart; and a hash of sector 0 as it was before
// the pass, which a key given later must reproduce. It holds nothing taken
// from the key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "coder/transform.hpp"

namespace coder::record {

// The unit a disk is taken to write whole: a page, as the kernel writes
// its page cache back.
inline constexpr std::size_t sector_bytes = 4096;
// The most sectors a window of a record read back may have.
inline constexpr std::size_t most_entries = std::size_t{1} << 17;

struct PassRecord {
    Direction direction = Direction::add;  // of the pass that transformed [0, low)
    std::uint64_t sequence = 0;            // one more with each record written
    std::uint64_t length = 0;              // the file's length when the record was written
    std::uint64_t low = 0;                 // a multiple of sector_bytes
    std::uint64_t high = 0;                // low <= high <= length
    std::uint64_t key_check = 0;           // sector_hash of sector 0 before the pass
    std::uint64_t window_sum = 0;          // the sum of the window's sector hashes, modulo 2^64
    std::vector<std::uint32_t> entries;    // per sector of the window: the low half of its hash

    friend bool operator==(const PassRecord&, const PassRecord&) = default;
};

// A 64-bit hash of `bytes` (mixed by multiplies and rotations, not linear
// in them), the same on every processor.
[[nodiscard]] std::uint64_t sector_hash(std::span<const std::uint8_t> bytes);

// The sectors a window [low, high) has.
[[nodiscard]] std::size_t sectors_between(std::uint64_t low, std::uint64_t high);

// The record's bytes, with a hash of them at the end; the same on every
// processor (little-endian fields).
[[nodiscard]] std::vector<std::uint8_t> encode(const PassRecord& record);

// The size of encode()'s bytes for a record of `entries` entries.
[[nodiscard]] std::size_t encoded_bytes(std::size_t entries);

// The record that `bytes` holds, or nullopt when they are not a whole,
// consistent record of this version (torn, cut short, of another kind).
[[nodiscard]] std::optional<PassRecord> decode(std::span<const std::uint8_t> bytes);

// The newest of several candidates (the slots of a file beside the pass's
// file): the one that decodes with the highest sequence.
[[nodiscard]] std::optional<PassRecord> newest(std::span<const std::vector<std::uint8_t>> candidates);

// Whole sectors from pieces of any size: each sector's bytes handed to
// `take` once it has them all, or at finish() what the last one has.
class SectorGatherer {
public:
    explicit SectorGatherer(std::uint64_t low) : next_(low) {}
    template <typename Take>
    void add(std::span<const std::uint8_t> bytes, const Take& take);
    template <typename Take>
    void finish(const Take& take);
    [[nodiscard]] std::uint64_t next() const { return next_; }

private:
    std::uint64_t next_;
    std::vector<std::uint8_t> partial_;
};

// The table of a window, built from its bytes before the pass changes
// them, handed over in order from `low` on in pieces of any size.
class TableBuilder {
public:
    explicit TableBuilder(std::uint64_t low) : low_(low), sectors_(low) {}
    void add(std::span<const std::uint8_t> original);
    // Fills in the record's low, high, entries and window_sum; `high` is
    // where the bytes added end.
    void finish(PassRecord& record);

private:
    void take(std::span<const std::uint8_t> sector);
    std::uint64_t low_;
    SectorGatherer sectors_;
    std::vector<std::uint32_t> entries_;
    std::uint64_t sum_ = 0;
};

// Which bytes of a sector are transformed: [from, to), from its start.
struct Transformed {
    std::uint16_t from = 0;
    std::uint16_t to = 0;
    friend bool operator==(const Transformed&, const Transformed&) = default;
};

enum class KeyFit : std::uint8_t {
    untouched,  // the pass had changed nothing yet: any key will do
    fits,       // the key reproduces sector 0 as it was
    wrong,      // another key, or a sector 0 changed since
};

// Whether `key` is the key the pass used, from sector 0's bytes now (the
// first min(sector_bytes, length) of them). The pass keeps sector 0
// changed for as long as any other sector is: it is changed first and put
// back last, each time synced on its own.
[[nodiscard]] KeyFit check_key(const PassRecord& record, std::span<const std::uint8_t> sector0, const KeyStream& key);

// Settles the window of a record: which bytes of each of its sectors are
// transformed, from the bytes the window holds now, handed over in order
// from `low` to `high` in pieces of any size. The key must fit (check_key).
class WindowSettler {
public:
    WindowSettler(const PassRecord& record, const KeyStream& key) : record_(record), key_(key), sectors_(record.low) {}
    void add(std::span<const std::uint8_t> current);

    enum class Outcome : std::uint8_t {
        settled,  // each sector is transformed, not, or each on one side of a point
        damaged,  // a sector is none of these (changed otherwise, torn more than once), or cannot be told
    };
    struct Result {
        Outcome outcome = Outcome::damaged;
        std::vector<Transformed> sectors;  // per sector of the window
    };
    [[nodiscard]] Result finish();

private:
    struct Open {
        std::size_t sector;
        std::vector<std::pair<Transformed, std::uint64_t>> ways;  // each state the entry allows, with its full hash
    };
    void take(std::span<const std::uint8_t> sector);
    const PassRecord& record_;
    const KeyStream& key_;
    SectorGatherer sectors_;
    std::vector<Transformed> states_;
    std::vector<Open> open_;  // sectors the entry leaves more than one state for
    std::uint64_t sum_ = 0;
    std::size_t torn_ = 0;  // sectors searched for a point a write stopped at
    bool damaged_ = false;
};

template <typename Take>
void SectorGatherer::add(std::span<const std::uint8_t> bytes, const Take& take) {
    while (!bytes.empty()) {
        const std::size_t into = static_cast<std::size_t>(next_ % sector_bytes);
        const std::size_t wanted = sector_bytes - into;
        if (partial_.empty() && into == 0 && bytes.size() >= sector_bytes) {
            take(bytes.first(sector_bytes));
            bytes = bytes.subspan(sector_bytes);
            next_ += sector_bytes;
            continue;
        }
        const std::size_t taken = std::min(wanted, bytes.size());
        partial_.insert(partial_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
        bytes = bytes.subspan(taken);
        next_ += taken;
        if (next_ % sector_bytes == 0) {
            take(std::span<const std::uint8_t>(partial_));
            partial_.clear();
        }
    }
}

template <typename Take>
void SectorGatherer::finish(const Take& take) {
    if (!partial_.empty()) take(std::span<const std::uint8_t>(partial_));
    partial_.clear();
}

}  // namespace coder::record
