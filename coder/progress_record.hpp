// The record of an in-place pass: what it says, its bytes, and how the
// window it names is settled when a pass stopped part way (docs/design.md,
// "The record of an in-place pass").
//
// A record says: the bytes [0, low) are transformed (in `direction`), the
// bytes [high, length) are not, and each sector of the window [low, high)
// is one or the other, each on its own. For each sector of the window it
// holds a hash of the first bytes the sector had before the pass changed
// it, which tells the two states apart; and a hash of sector 0's bytes
// before the pass, which a key given later must reproduce. It holds
// nothing taken from the key.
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
// Of each sector, the bytes whose hash goes into the table: more than the
// longest key (127 bytes), so the key stream over them is never all zeros
// unless the whole key is.
inline constexpr std::size_t sample_bytes = 128;
// The most sectors a window of a record read back may have.
inline constexpr std::size_t most_entries = std::size_t{1} << 15;

struct PassRecord {
    Direction direction = Direction::add;  // of the pass that transformed [0, low)
    std::uint64_t sequence = 0;            // one more with each record written
    std::uint64_t length = 0;              // the file's length when the record was written
    std::uint64_t low = 0;                 // a multiple of sector_bytes
    std::uint64_t high = 0;                // low <= high <= length
    std::uint64_t key_check = 0;           // sector_hash of sector 0 before the pass
    std::uint64_t window_sum = 0;          // the sum of the window's sample hashes, modulo 2^64
    std::vector<std::uint32_t> entries;    // per sector of the window: the low half of its sample hash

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

// The record that `bytes` holds, or nullopt when they are not a whole,
// consistent record of this version (torn, cut short, of another kind).
[[nodiscard]] std::optional<PassRecord> decode(std::span<const std::uint8_t> bytes);

// The newest of several candidates (the slots of a file beside the pass's
// file): the one that decodes with the highest sequence.
[[nodiscard]] std::optional<PassRecord> newest(std::span<const std::vector<std::uint8_t>> candidates);

// The table of a window, built from its bytes before the pass changes
// them, handed over in order from `low` on in pieces of any size.
class TableBuilder {
public:
    explicit TableBuilder(std::uint64_t low) : low_(low), next_(low) {}
    void add(std::span<const std::uint8_t> original);
    // Fills in the record's entries and window_sum; `high` is where the
    // bytes added end.
    void finish(PassRecord& record);

private:
    void take_sample();
    std::uint64_t low_;
    std::uint64_t next_;  // the offset of the next byte added
    std::vector<std::uint8_t> sample_;
    std::vector<std::uint32_t> entries_;
    std::uint64_t sum_ = 0;
};

enum class KeyFit : std::uint8_t {
    untouched,  // the pass had changed nothing yet: any key will do
    fits,       // the key reproduces sector 0 as it was
    wrong,      // another key, or a sector 0 changed since
};

// Whether `stream` is the key the pass used, from sector 0's bytes now
// (the first min(sector_bytes, length) of them). The pass keeps sector 0
// changed for as long as any other sector is: it is changed first and put
// back last, each time synced on its own.
[[nodiscard]] KeyFit check_key(const PassRecord& record, std::span<const std::uint8_t> sector0, KeyStream& stream);

// Settles the window of a record: which of its sectors are transformed,
// from the bytes the window holds now, handed over in order from `low` to
// `high` in pieces of any size. The key must fit (check_key).
class WindowSettler {
public:
    WindowSettler(const PassRecord& record, KeyStream& stream);
    void add(std::span<const std::uint8_t> current);

    enum class Outcome : std::uint8_t {
        settled,  // each sector is one or the other
        damaged,  // a sector is neither (changed by something else, or torn inside), or cannot be told
    };
    struct Result {
        Outcome outcome = Outcome::damaged;
        std::vector<bool> transformed;  // per sector of the window
    };
    [[nodiscard]] Result finish();

private:
    struct Open {
        std::size_t sector;
        std::uint64_t as_original;
        std::uint64_t as_transformed;
    };
    void settle_sample();
    const PassRecord& record_;
    KeyStream& stream_;
    std::uint64_t next_;
    std::vector<std::uint8_t> sample_;
    std::vector<bool> transformed_;
    std::vector<Open> open_;  // sectors whose hash matches both ways
    std::uint64_t sum_ = 0;
    bool damaged_ = false;
};

}  // namespace coder::record
