// The record's bytes and the settling of its window. Everything here is
// pure: the pass reads and writes the file and the record (platform's
// record store), and hands the bytes over.
#include "coder/progress_record.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace coder::record {

namespace {

constexpr std::array<std::uint8_t, 8> magic = {'K', 'O', 'R', 'V', 'P', 'A', 'S', 'S'};
constexpr std::uint16_t version = 1;
constexpr std::size_t header_bytes = 72;
constexpr std::size_t trailer_bytes = 8;

constexpr std::uint64_t prime1 = 0x9E3779B185EBCA87ULL;
constexpr std::uint64_t prime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t prime3 = 0x165667B19E3779F9ULL;

std::uint64_t load64(const std::uint8_t* bytes) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

// Appends and takes little-endian fields.
void put(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t take(int count) {
        std::uint64_t value = 0;
        for (int i = 0; i < count; ++i) value |= std::uint64_t{bytes_[at_ + static_cast<std::size_t>(i)]} << (8 * i);
        at_ += static_cast<std::size_t>(count);
        return value;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

Direction opposite(Direction direction) { return direction == Direction::add ? Direction::subtract : Direction::add; }

// `bytes` (at file offset `offset`) as they were before the pass: the
// pass's transform undone with the key stream at that offset.
std::vector<std::uint8_t> undone(std::span<const std::uint8_t> bytes, std::uint64_t offset, Direction direction, KeyStream& stream) {
    std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
    if (stream.expanded.empty() || copy.empty()) return copy;
    const std::size_t kept = stream.position;
    stream.position = static_cast<std::size_t>(offset % stream.expanded.size());
    transform_block(opposite(direction), copy, stream);
    stream.position = kept;
    return copy;
}

std::uint32_t entry_of(std::uint64_t hash) { return static_cast<std::uint32_t>(hash); }

// How many of the next bytes, from `next`, belong to the sample of their
// sector (0 when `next` lies past it).
std::size_t wanted_for_sample(std::uint64_t next) {
    const std::uint64_t into = next % sector_bytes;
    return into < sample_bytes ? sample_bytes - static_cast<std::size_t>(into) : 0;
}

// Walks `bytes` (at `next` on), gathers the first sample_bytes of each
// sector into `sample`, and calls `full` each time it has them all.
template <typename Full>
void gather(std::span<const std::uint8_t> bytes, std::uint64_t& next, std::vector<std::uint8_t>& sample, const Full& full) {
    while (!bytes.empty()) {
        const std::size_t wanted = wanted_for_sample(next);
        if (wanted == 0) {
            // Up to the next sector's start.
            const std::uint64_t skip = std::min<std::uint64_t>(bytes.size(), sector_bytes - next % sector_bytes);
            bytes = bytes.subspan(static_cast<std::size_t>(skip));
            next += skip;
            continue;
        }
        const std::size_t taken = std::min(wanted, bytes.size());
        sample.insert(sample.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
        bytes = bytes.subspan(taken);
        next += taken;
        if (sample.size() == sample_bytes) full();
    }
}

}  // namespace

std::uint64_t sector_hash(std::span<const std::uint8_t> bytes) {
    std::uint64_t hash = prime3 ^ (static_cast<std::uint64_t>(bytes.size()) * prime1);
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        hash ^= std::rotl(load64(bytes.data() + i) * prime2, 31) * prime1;
        hash = std::rotl(hash, 27) * prime1 + prime3;
    }
    for (; i < bytes.size(); ++i) {
        hash ^= bytes[i] * prime3;
        hash = std::rotl(hash, 11) * prime1;
    }
    hash ^= hash >> 33;
    hash *= prime2;
    hash ^= hash >> 29;
    hash *= prime3;
    hash ^= hash >> 32;
    return hash;
}

std::size_t sectors_between(std::uint64_t low, std::uint64_t high) { return static_cast<std::size_t>((high - low + sector_bytes - 1) / sector_bytes); }

std::vector<std::uint8_t> encode(const PassRecord& record) {
    std::vector<std::uint8_t> out(magic.begin(), magic.end());
    put(out, version, 2);
    put(out, record.direction == Direction::add ? 1 : 2, 1);
    put(out, 0, 1);
    put(out, sector_bytes, 4);
    put(out, sample_bytes, 4);
    for (const std::uint64_t field : {record.sequence, record.length, record.low, record.high, record.key_check, record.window_sum}) put(out, field, 8);
    put(out, record.entries.size(), 4);
    for (const std::uint32_t entry : record.entries) put(out, entry, 4);
    put(out, sector_hash(out), 8);
    return out;
}

std::optional<PassRecord> decode(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < header_bytes + trailer_bytes || !std::equal(magic.begin(), magic.end(), bytes.begin())) return std::nullopt;
    Reader reader(bytes.subspan(magic.size()));
    PassRecord record;
    const std::uint64_t read_version = reader.take(2);
    const std::uint64_t direction = reader.take(1);
    (void)reader.take(1);
    const std::uint64_t sector = reader.take(4);
    const std::uint64_t sample = reader.take(4);
    record.sequence = reader.take(8);
    record.length = reader.take(8);
    record.low = reader.take(8);
    record.high = reader.take(8);
    record.key_check = reader.take(8);
    record.window_sum = reader.take(8);
    const std::uint64_t count = reader.take(4);
    if (read_version != version || (direction != 1 && direction != 2) || sector != sector_bytes || sample != sample_bytes) return std::nullopt;
    if (count > most_entries || bytes.size() < header_bytes + count * 4 + trailer_bytes) return std::nullopt;
    const std::size_t body = header_bytes + static_cast<std::size_t>(count) * 4;
    if (Reader(bytes.subspan(body)).take(8) != sector_hash(bytes.first(body))) return std::nullopt;
    if (record.low % sector_bytes != 0 || record.low > record.high || record.high > record.length || sectors_between(record.low, record.high) != count) {
        return std::nullopt;
    }
    record.direction = direction == 1 ? Direction::add : Direction::subtract;
    Reader entries(bytes.subspan(header_bytes));
    record.entries.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) record.entries.push_back(static_cast<std::uint32_t>(entries.take(4)));
    return record;
}

std::optional<PassRecord> newest(std::span<const std::vector<std::uint8_t>> candidates) {
    std::optional<PassRecord> best;
    for (const std::vector<std::uint8_t>& bytes : candidates) {
        std::optional<PassRecord> record = decode(bytes);
        if (record && (!best || record->sequence > best->sequence)) best = std::move(record);
    }
    return best;
}

void TableBuilder::take_sample() {
    const std::uint64_t hash = sector_hash(sample_);
    entries_.push_back(entry_of(hash));
    sum_ += hash;
    sample_.clear();
}

void TableBuilder::add(std::span<const std::uint8_t> original) {
    gather(original, next_, sample_, [&] { take_sample(); });
}

void TableBuilder::finish(PassRecord& record) {
    // A last sector shorter than a sample: what it has.
    if (!sample_.empty()) take_sample();
    record.low = low_;
    record.high = next_;
    record.entries = std::move(entries_);
    record.window_sum = sum_;
    entries_.clear();
    sum_ = 0;
}

KeyFit check_key(const PassRecord& record, std::span<const std::uint8_t> sector0, KeyStream& stream) {
    const std::uint64_t as_now = sector_hash(sector0);
    const std::uint64_t as_before = sector_hash(undone(sector0, 0, record.direction, stream));
    // With sector 0 past the surely transformed part, it is transformed.
    if (record.low > 0) return as_before == record.key_check ? KeyFit::fits : KeyFit::wrong;
    if (as_now == record.key_check) return KeyFit::untouched;
    return as_before == record.key_check ? KeyFit::fits : KeyFit::wrong;
}

WindowSettler::WindowSettler(const PassRecord& record, KeyStream& stream) : record_(record), stream_(stream), next_(record.low) {
    transformed_.reserve(record.entries.size());
}

void WindowSettler::settle_sample() {
    const std::size_t sector = transformed_.size();
    const std::uint64_t start = record_.low + sector * sector_bytes;
    if (sector >= record_.entries.size()) {
        damaged_ = true;
        sample_.clear();
        return;
    }
    const std::vector<std::uint8_t> before = undone(sample_, start, record_.direction, stream_);
    const std::uint64_t as_original = sector_hash(sample_);
    const std::uint64_t as_transformed = sector_hash(before);
    const std::uint32_t entry = record_.entries[sector];
    const bool original = entry_of(as_original) == entry;
    const bool transformed = entry_of(as_transformed) == entry;
    if (before == sample_ || (original && !transformed)) {
        // The key stream is zero here: the sector is the same either way.
        transformed_.push_back(false);
        sum_ += as_original;
    } else if (transformed && !original) {
        transformed_.push_back(true);
        sum_ += as_transformed;
    } else if (transformed && original) {
        transformed_.push_back(false);
        open_.push_back({sector, as_original, as_transformed});
    } else {
        transformed_.push_back(false);
        damaged_ = true;
    }
    sample_.clear();
}

void WindowSettler::add(std::span<const std::uint8_t> current) {
    gather(current, next_, sample_, [&] { settle_sample(); });
}

WindowSettler::Result WindowSettler::finish() {
    if (!sample_.empty()) settle_sample();
    Result result;
    if (damaged_ || next_ != record_.high || transformed_.size() != record_.entries.size()) return result;
    // A sector whose hash matched both ways (about once in 2^32 sectors):
    // the window's sum tells which, trying each way for each such sector.
    constexpr std::size_t most_open = 16;
    if (open_.size() > most_open) return result;
    std::optional<std::uint64_t> found;
    for (std::uint64_t ways = 0; ways < (std::uint64_t{1} << open_.size()); ++ways) {
        std::uint64_t sum = sum_;
        for (std::size_t i = 0; i < open_.size(); ++i) sum += ((ways >> i) & 1) != 0 ? open_[i].as_transformed : open_[i].as_original;
        if (sum != record_.window_sum) continue;
        if (found) return result;  // two ways fit: it cannot be told
        found = ways;
    }
    if (!found) return result;
    for (std::size_t i = 0; i < open_.size(); ++i) transformed_[open_[i].sector] = ((*found >> i) & 1) != 0;
    result.outcome = Outcome::settled;
    result.transformed = std::move(transformed_);
    return result;
}

}  // namespace coder::record
