// The record's bytes and the settling of its window. Everything here is
// pure: the pass reads and writes the file and the record (platform's
// record store), and hands the bytes over.
#include "coder/progress_record.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <utility>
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
constexpr std::uint64_t prime4 = 0x85EBCA77C2B2AE63ULL;
constexpr std::uint64_t prime5 = 0x27D4EB2F165667C5ULL;

// A window's sectors whose bytes fit no whole state are searched for the
// point where a write stopped inside them: so many at most.
constexpr std::size_t most_torn = 4;
// Sectors the entries leave more than one state for, tried every way
// against the window's sum: so many at most.
constexpr std::size_t most_open = 12;

std::uint64_t load(const std::uint8_t* bytes, int count) {
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

// Eight bytes as a little-endian number: one load where the processor is
// little-endian, as the hash's inner loop wants.
std::uint64_t load8(const std::uint8_t* bytes) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint64_t value = 0;
        std::memcpy(&value, bytes, sizeof value);
        return value;
    } else {
        return load(bytes, 8);
    }
}

std::uint64_t round(std::uint64_t accumulated, std::uint64_t input) {
    return std::rotl(accumulated + input * prime2, 31) * prime1;
}

std::uint64_t merge(std::uint64_t hash, std::uint64_t lane) { return (hash ^ round(0, lane)) * prime1 + prime4; }

// Little-endian fields.
void put(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t take(int count) {
        const std::uint64_t value = load(bytes_.data() + at_, count);
        at_ += static_cast<std::size_t>(count);
        return value;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

Direction opposite(Direction direction) { return direction == Direction::add ? Direction::subtract : Direction::add; }

// `bytes` (at file offset `offset`) with the pass's transform undone.
std::vector<std::uint8_t> undone(std::span<const std::uint8_t> bytes, std::uint64_t offset, Direction direction,
                                 const KeyStream& key) {
    std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
    if (!key.expanded.empty()) transform_block(opposite(direction), copy, key, static_cast<std::int64_t>(offset));
    return copy;
}

std::uint32_t entry_of(std::uint64_t hash) { return static_cast<std::uint32_t>(hash); }

// Each state a sector's bytes now may be in, with the hash its bytes
// before the pass would then have: whole (not transformed, transformed),
// then, when `torn`, transformed before a point and not after it (a pass
// going forward stopped there) or the other way round (one undoing).
// `keep` says which to keep; `stop` ends the search.
template <typename Keep>
void each_state(std::span<const std::uint8_t> now, std::span<const std::uint8_t> before, bool torn, const Keep& keep) {
    const auto length = static_cast<std::uint16_t>(now.size());
    if (keep(Transformed{0, 0}, sector_hash(now)) || keep(Transformed{0, length}, sector_hash(before)) || !torn) return;
    std::vector<std::uint8_t> mixed(now.size());
    for (std::uint16_t point = 1; point < length; ++point) {
        for (const bool forward : {true, false}) {
            const std::span<const std::uint8_t> head = forward ? before : now;
            const std::span<const std::uint8_t> tail = forward ? now : before;
            std::copy(head.begin(), head.begin() + point, mixed.begin());
            std::copy(tail.begin() + point, tail.end(), mixed.begin() + point);
            const Transformed state = forward ? Transformed{0, point} : Transformed{point, length};
            if (keep(state, sector_hash(mixed))) return;
        }
    }
}

}  // namespace

std::uint64_t sector_hash(std::span<const std::uint8_t> bytes) {
    const std::uint8_t* at = bytes.data();
    const std::uint8_t* const end = at + bytes.size();
    std::uint64_t hash = prime5;
    if (bytes.size() >= 32) {
        // Four lanes, so that the multiplies of a stripe overlap.
        std::uint64_t lanes[4] = {prime1 + prime2, prime2, 0, 0 - prime1};
        for (; end - at >= 32; at += 32) {
            for (int lane = 0; lane < 4; ++lane) lanes[lane] = round(lanes[lane], load8(at + 8 * lane));
        }
        hash = std::rotl(lanes[0], 1) + std::rotl(lanes[1], 7) + std::rotl(lanes[2], 12) + std::rotl(lanes[3], 18);
        for (const std::uint64_t lane : lanes) hash = merge(hash, lane);
    }
    hash += static_cast<std::uint64_t>(bytes.size());
    for (; end - at >= 8; at += 8) hash = std::rotl(hash ^ round(0, load8(at)), 27) * prime1 + prime4;
    for (; at < end; ++at) hash = std::rotl(hash ^ (*at * prime5), 11) * prime1;
    hash ^= hash >> 33;
    hash *= prime2;
    hash ^= hash >> 29;
    hash *= prime3;
    hash ^= hash >> 32;
    return hash;
}

std::size_t sectors_between(std::uint64_t low, std::uint64_t high) {
    return static_cast<std::size_t>((high - low + sector_bytes - 1) / sector_bytes);
}

std::vector<std::uint8_t> encode(const PassRecord& record) {
    std::vector<std::uint8_t> out(magic.begin(), magic.end());
    put(out, version, 2);
    put(out, record.direction == Direction::add ? 1 : 2, 1);
    put(out, 0, 1);
    put(out, sector_bytes, 4);
    put(out, 0, 4);
    for (const std::uint64_t field :
         {record.sequence, record.length, record.low, record.high, record.key_check, record.window_sum})
        put(out, field, 8);
    put(out, record.entries.size(), 4);
    for (const std::uint32_t entry : record.entries) put(out, entry, 4);
    put(out, sector_hash(out), 8);
    return out;
}

std::size_t encoded_bytes(std::size_t entries) { return header_bytes + entries * 4 + trailer_bytes; }

std::optional<PassRecord> decode(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < header_bytes + trailer_bytes || !std::equal(magic.begin(), magic.end(), bytes.begin()))
        return std::nullopt;
    Reader reader(bytes.subspan(magic.size()));
    PassRecord record;
    const std::uint64_t read_version = reader.take(2);
    const std::uint64_t direction = reader.take(1);
    (void)reader.take(1);
    const std::uint64_t sector = reader.take(4);
    (void)reader.take(4);
    record.sequence = reader.take(8);
    record.length = reader.take(8);
    record.low = reader.take(8);
    record.high = reader.take(8);
    record.key_check = reader.take(8);
    record.window_sum = reader.take(8);
    const std::uint64_t count = reader.take(4);
    if (read_version != version || (direction != 1 && direction != 2) || sector != sector_bytes) return std::nullopt;
    if (count > most_entries || bytes.size() < header_bytes + count * 4 + trailer_bytes) return std::nullopt;
    const std::size_t body = header_bytes + static_cast<std::size_t>(count) * 4;
    if (Reader(bytes.subspan(body)).take(8) != sector_hash(bytes.first(body))) return std::nullopt;
    if (record.low % sector_bytes != 0 || record.low > record.high || record.high > record.length ||
        sectors_between(record.low, record.high) != count) {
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

void TableBuilder::take(std::span<const std::uint8_t> sector) {
    const std::uint64_t hash = sector_hash(sector);
    entries_.push_back(entry_of(hash));
    sum_ += hash;
}

void TableBuilder::add(std::span<const std::uint8_t> original) {
    sectors_.add(original, [&](std::span<const std::uint8_t> sector) { take(sector); });
}

void TableBuilder::finish(PassRecord& record) {
    sectors_.finish([&](std::span<const std::uint8_t> sector) { take(sector); });
    record.low = low_;
    record.high = sectors_.next();
    record.entries = std::move(entries_);
    record.window_sum = sum_;
    entries_.clear();
    sum_ = 0;
}

KeyFit check_key(const PassRecord& record, std::span<const std::uint8_t> sector0, const KeyStream& key) {
    // With the window past sector 0, it is transformed; in the window, a
    // write may have stopped inside it.
    if (record.low == 0 && sector_hash(sector0) == record.key_check) return KeyFit::untouched;
    const std::vector<std::uint8_t> before = undone(sector0, 0, record.direction, key);
    bool fits = false;
    each_state(sector0, before, record.low == 0, [&](Transformed state, std::uint64_t hash) {
        fits = state != Transformed{0, 0} && hash == record.key_check;
        return fits;
    });
    return fits ? KeyFit::fits : KeyFit::wrong;
}

void WindowSettler::take(std::span<const std::uint8_t> sector) {
    const std::size_t index = states_.size();
    if (index >= record_.entries.size()) {
        damaged_ = true;
        return;
    }
    const std::uint64_t start = record_.low + index * sector_bytes;
    const std::vector<std::uint8_t> before = undone(sector, start, record_.direction, key_);
    const std::uint32_t entry = record_.entries[index];
    Open found{index, {}};
    // States that give the same bytes (a key byte of zero at the point a
    // write stopped) are one way: either is right.
    const auto keep = [&](Transformed state, std::uint64_t hash) {
        const bool known = std::ranges::any_of(found.ways, [&](const auto& way) { return way.second == hash; });
        if (entry_of(hash) == entry && !known) found.ways.emplace_back(state, hash);
        return false;
    };
    // The key stream zero over the sector: the same bytes either way.
    if (std::equal(before.begin(), before.end(), sector.begin())) {
        keep(Transformed{0, 0}, sector_hash(sector));
    } else {
        each_state(sector, before, false, keep);
        if (found.ways.empty() && ++torn_ <= most_torn) each_state(sector, before, true, keep);
    }
    states_.push_back(found.ways.empty() ? Transformed{} : found.ways.front().first);
    if (found.ways.empty()) {
        damaged_ = true;
    } else if (found.ways.size() == 1) {
        sum_ += found.ways.front().second;
    } else {
        open_.push_back(std::move(found));
    }
}

void WindowSettler::add(std::span<const std::uint8_t> current) {
    sectors_.add(current, [&](std::span<const std::uint8_t> sector) { take(sector); });
}

WindowSettler::Result WindowSettler::finish() {
    sectors_.finish([&](std::span<const std::uint8_t> sector) { take(sector); });
    Result result;
    if (damaged_ || sectors_.next() != record_.high || states_.size() != record_.entries.size() ||
        open_.size() > most_open)
        return result;
    // Sectors whose entry allows more than one state (about once in 2^32
    // sectors): the window's sum tells which, trying every way.
    std::size_t ways = 1;
    for (const Open& open : open_) ways *= open.ways.size();
    if (ways > (std::size_t{1} << 16)) return result;
    std::optional<std::size_t> found;
    for (std::size_t way = 0; way < ways; ++way) {
        std::uint64_t sum = sum_;
        std::size_t rest = way;
        for (const Open& open : open_) {
            sum += open.ways[rest % open.ways.size()].second;
            rest /= open.ways.size();
        }
        if (sum != record_.window_sum) continue;
        if (found) return result;  // two ways fit: it cannot be told
        found = way;
    }
    if (!found) return result;
    std::size_t rest = *found;
    for (const Open& open : open_) {
        states_[open.sector] = open.ways[rest % open.ways.size()].first;
        rest /= open.ways.size();
    }
    result.outcome = Outcome::settled;
    result.sectors = std::move(states_);
    return result;
}

}  // namespace coder::record
