// The record of an in-place pass: its bytes survive only whole, and its
// window settles to the state each sector is really in, whatever mix of
// sectors a cut left and however the bytes are handed over.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "coder/progress_record.hpp"
#include "coder/transform.hpp"

namespace {

using coder::Direction;
using coder::record::KeyFit;
using coder::record::PassRecord;
using coder::record::sector_bytes;
using coder::record::WindowSettler;
using Bytes = std::vector<std::uint8_t>;

Bytes random_bytes(std::size_t count, std::uint64_t seed) {
    std::mt19937_64 random{seed};
    Bytes bytes(count);
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
    return bytes;
}

// `bytes` (from file offset `offset`) through the pass's transform.
Bytes transformed(const Bytes& bytes, std::uint64_t offset, Direction direction, const Bytes& key) {
    Bytes out = bytes;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::uint8_t k = key[static_cast<std::size_t>((offset + i) % key.size())];
        out[i] = static_cast<std::uint8_t>(direction == Direction::add ? out[i] + k : out[i] - k);
    }
    return out;
}

// The record a pass over `original` writes for the window [low, high).
PassRecord record_for(const Bytes& original, std::uint64_t low, std::uint64_t high, Direction direction,
                      const std::vector<std::size_t>& pieces = {1u << 20}) {
    PassRecord record;
    record.direction = direction;
    record.sequence = 7;
    record.length = original.size();
    record.key_check = coder::record::sector_hash(std::span(original).first(std::min(sector_bytes, original.size())));
    coder::record::TableBuilder table(low);
    std::uint64_t at = low;
    for (std::size_t i = 0; at < high; ++i) {
        const std::size_t size =
            static_cast<std::size_t>(std::min<std::uint64_t>(pieces[i % pieces.size()], high - at));
        table.add(std::span(original).subspan(static_cast<std::size_t>(at), size));
        at += size;
    }
    table.finish(record);
    return record;
}

TEST(ProgressRecord, BytesRoundTripAndOnlyWholeOnesDecode) {
    const Bytes original = random_bytes(3 * sector_bytes + 100, 1);
    PassRecord record = record_for(original, sector_bytes, original.size(), Direction::subtract);
    const Bytes bytes = coder::record::encode(record);
    ASSERT_EQ(coder::record::decode(bytes), record);
    ASSERT_EQ(record.entries.size(), 3U);

    // Cut short anywhere, or any byte changed: not a record.
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        EXPECT_FALSE(coder::record::decode(std::span(bytes).first(length))) << "cut to " << length;
    }
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        Bytes changed = bytes;
        changed[at] ^= 0x10;
        EXPECT_FALSE(coder::record::decode(changed)) << "byte " << at << " changed";
    }
    // What follows a whole record (an older, longer one in the same slot)
    // does not matter.
    Bytes longer = bytes;
    longer.insert(longer.end(), 5000, 0xAB);
    EXPECT_EQ(coder::record::decode(longer), record);
}

TEST(ProgressRecord, FieldsThatDisagreeDoNotDecode) {
    const Bytes original = random_bytes(2 * sector_bytes, 2);
    struct Case {
        const char* name;
        void (*spoil)(PassRecord&);
    };
    const std::vector<Case> cases = {
        {"window not on a sector", [](PassRecord& r) { r.low += 1; }},
        {"window past the length", [](PassRecord& r) { r.length = r.high - 1; }},
        {"window backwards", [](PassRecord& r) { r.high = r.low - 1; }},
        {"a sector more than the window has", [](PassRecord& r) { r.entries.push_back(0); }},
        {"a sector less", [](PassRecord& r) { r.entries.pop_back(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PassRecord record = record_for(original, sector_bytes, original.size(), Direction::add);
        record.low = sector_bytes;
        c.spoil(record);
        EXPECT_FALSE(coder::record::decode(coder::record::encode(record)));
    }
}

TEST(ProgressRecord, TheNewestWholeSlotIsTaken) {
    const Bytes original = random_bytes(sector_bytes, 3);
    PassRecord older = record_for(original, 0, original.size(), Direction::add);
    older.sequence = 4;
    PassRecord newer = older;
    newer.sequence = 5;
    const Bytes whole_older = coder::record::encode(older);
    Bytes torn_newer = coder::record::encode(newer);
    torn_newer.resize(torn_newer.size() / 2);

    const std::vector<Bytes> both = {whole_older, coder::record::encode(newer)};
    EXPECT_EQ(coder::record::newest(both)->sequence, 5U);
    const std::vector<Bytes> torn = {whole_older, torn_newer};
    EXPECT_EQ(coder::record::newest(torn)->sequence, 4U);
    const std::vector<Bytes> none = {Bytes{}, torn_newer};
    EXPECT_FALSE(coder::record::newest(none));
}

// A window whose sectors a cut left in a random mix settles to that mix,
// for windows that end inside a sector, keys of every length, both
// directions, and bytes handed over in odd pieces; and a sector where a
// write stopped (a short write on a full disk) settles to the point it
// stopped at, going forward or undoing.
TEST(ProgressRecord, AMixedWindowSettlesToTheMixLeft) {
    using coder::record::Transformed;
    struct Case {
        std::size_t length;
        std::uint64_t low;
        std::size_t key_length;
        Direction direction;
        std::vector<std::size_t> pieces;
    };
    const std::vector<Case> cases = {
        {1, 0, 1, Direction::add, {1}},
        {127, 0, 127, Direction::subtract, {5}},
        {129, 0, 127, Direction::add, {7, 100}},
        {sector_bytes, 0, 2, Direction::subtract, {4096}},
        {sector_bytes + 1, 0, 5, Direction::add, {1000}},
        {sector_bytes + 130, 0, 126, Direction::add, {129, 3}},
        {9 * sector_bytes + 77, 2 * sector_bytes, 127, Direction::subtract, {3000, 1, 65536}},
        {20 * sector_bytes, 4 * sector_bytes, 64, Direction::add, {sector_bytes}},
    };
    std::mt19937_64 random{9};
    for (const Case& c : cases) {
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE(testing::Message() << c.length << " bytes, window from " << c.low << ", key of "
                                            << c.key_length << ", round " << round);
            const Bytes original = random_bytes(c.length, random());
            const Bytes key = random_bytes(c.key_length, random());
            const PassRecord record = record_for(original, c.low, original.size(), c.direction, c.pieces);
            const std::size_t sectors = coder::record::sectors_between(c.low, original.size());
            ASSERT_EQ(record.entries.size(), sectors);

            Bytes now = original;
            std::vector<Transformed> mix(sectors);
            // One sector torn at a point in rounds 2 and 3, forward then undoing.
            const std::size_t torn = round >= 2 ? static_cast<std::size_t>(random() % sectors) : sectors;
            for (std::size_t s = 0; s < sectors; ++s) {
                const std::size_t from = static_cast<std::size_t>(c.low) + s * sector_bytes;
                const std::size_t to = std::min(from + sector_bytes, now.size());
                const auto length = static_cast<std::uint16_t>(to - from);
                if (s == torn && length > 1) {
                    const auto point = static_cast<std::uint16_t>(1 + random() % (length - 1));
                    mix[s] = round == 2 ? Transformed{0, point} : Transformed{point, length};
                } else {
                    mix[s] = (random() & 1) != 0 ? Transformed{0, length} : Transformed{0, 0};
                }
                const Bytes part(original.begin() + static_cast<std::ptrdiff_t>(from + mix[s].from),
                                 original.begin() + static_cast<std::ptrdiff_t>(from + mix[s].to));
                std::ranges::copy(transformed(part, from + mix[s].from, c.direction, key),
                                  now.begin() + static_cast<std::ptrdiff_t>(from + mix[s].from));
            }
            const coder::KeyStream stream = coder::make_key_stream(key);
            WindowSettler settler(record, stream);
            std::size_t at = static_cast<std::size_t>(c.low);
            for (std::size_t i = 0; at < now.size(); ++i) {
                const std::size_t size = std::min(c.pieces[(i + 1) % c.pieces.size()], now.size() - at);
                settler.add(std::span(now).subspan(at, size));
                at += size;
            }
            const WindowSettler::Result result = settler.finish();
            ASSERT_EQ(result.outcome, WindowSettler::Outcome::settled);
            ASSERT_EQ(result.sectors.size(), mix.size());
            for (std::size_t s = 0; s < mix.size(); ++s) {
                EXPECT_EQ(result.sectors[s], mix[s])
                    << "sector " << s << ": " << result.sectors[s].from << "-" << result.sectors[s].to << " for "
                    << mix[s].from << "-" << mix[s].to;
            }
        }
    }
}

TEST(ProgressRecord, ASectorChangedOtherwiseOrCutShortIsDamage) {
    const Bytes original = random_bytes(4 * sector_bytes, 4);
    const Bytes key = random_bytes(11, 5);
    const PassRecord record = record_for(original, 0, original.size(), Direction::add);
    struct Case {
        const char* name;
        std::size_t changed_at;  // a byte the pass did not write
        std::size_t handed;      // bytes of the window handed over
    };
    const std::vector<Case> cases = {
        {"a byte changed", 2 * sector_bytes + 1000, original.size()},
        {"the window cut short", original.size(), original.size() - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes now = transformed(original, 0, Direction::add, key);
        if (c.changed_at < now.size()) now[c.changed_at] ^= 1;
        const coder::KeyStream stream = coder::make_key_stream(key);
        WindowSettler settler(record, stream);
        settler.add(std::span(now).first(c.handed));
        EXPECT_EQ(settler.finish().outcome, WindowSettler::Outcome::damaged);
    }
}

TEST(ProgressRecord, TheKeyMustReproduceSectorZero) {
    const Bytes original = random_bytes(3 * sector_bytes, 6);
    // Two keys that give the same stream over the first 128 bytes and
    // differ after: a check over part of the sector would take the wrong one.
    Bytes key = random_bytes(127, 7);
    key[1] = key[0];
    key[126] = key[0];
    Bytes alike(key.begin(), key.begin() + 126);
    for (std::size_t i = 0; i < 128; ++i) ASSERT_EQ(key[i % 127], alike[i % 126]) << i;
    const Bytes other = random_bytes(127, 8);

    struct Case {
        const char* name;
        std::uint64_t low;
        bool sector0_transformed;
        const Bytes* given;
        KeyFit fit;
    };
    const std::vector<Case> cases = {
        {"nothing changed yet", 0, false, &other, KeyFit::untouched},
        {"the right key, first window", 0, true, &key, KeyFit::fits},
        {"the right key, later window", 2 * sector_bytes, true, &key, KeyFit::fits},
        {"another key", 2 * sector_bytes, true, &other, KeyFit::wrong},
        {"another key, first window", 0, true, &other, KeyFit::wrong},
        {"a key alike over a sample", sector_bytes, true, &alike, KeyFit::wrong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Direction direction : {Direction::add, Direction::subtract}) {
            PassRecord record =
                record_for(original, c.low, std::min<std::uint64_t>(c.low + sector_bytes, original.size()), direction);
            const Bytes sector0(original.begin(), original.begin() + sector_bytes);
            const Bytes now = c.sector0_transformed ? transformed(sector0, 0, direction, key) : sector0;
            const coder::KeyStream stream = coder::make_key_stream(*c.given);
            EXPECT_EQ(coder::record::check_key(record, now, stream), c.fit);
        }
    }
}

}  // namespace
