// The byte rule, and the block transform that must give the same bytes as
// the rule applied one byte at a time, whatever the block boundaries.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <numeric>
#include <ostream>
#include <random>
#include <span>
#include <vector>

#include "coder/transform.hpp"
#include "coder/transform_paths.hpp"
#include "support/byte_by_byte.hpp"

namespace {

using coder::Direction;

std::vector<std::uint8_t> random_bytes(std::size_t count, std::uint64_t seed) {
    std::mt19937_64 random{seed};
    std::vector<std::uint8_t> bytes(count);
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
    return bytes;
}

// The block transform over pieces of the given sizes, in turn, cycling.
std::vector<std::uint8_t> in_pieces(Direction direction, std::vector<std::uint8_t> bytes,
                                    const std::vector<std::uint8_t>& key, const std::vector<std::size_t>& pieces) {
    coder::KeyStream stream = coder::make_key_stream(key);
    std::size_t done = 0;
    for (std::size_t i = 0; done < bytes.size(); ++i) {
        const std::size_t size = std::min(pieces[i % pieces.size()], bytes.size() - done);
        coder::transform_block(direction, std::span<std::uint8_t>(bytes).subspan(done, size), stream,
                               static_cast<std::int64_t>(done));
        done += size;
    }
    return bytes;
}

TEST(TransformByte, EdgesOfTheByteRange) {
    struct Case {
        const char* name;
        Direction direction;
        std::uint8_t byte;
        std::uint8_t key;
        std::uint8_t result;
    };
    const std::vector<Case> cases = {
        {"largest sum", Direction::add, 255, 255, 254},
        {"sum wraps", Direction::add, 200, 100, 44},
        {"sum stays", Direction::add, 1, 2, 3},
        {"zero key adds nothing", Direction::add, 77, 0, 77},
        {"smallest difference", Direction::subtract, 0, 255, 1},
        {"difference of zero", Direction::subtract, 9, 9, 0},
        {"difference below zero", Direction::subtract, 3, 5, 254},
        {"zero key subtracts nothing", Direction::subtract, 77, 0, 77},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> key{c.key};
        int position = 1;
        EXPECT_EQ(test_support::transform_byte(c.direction, c.byte, key, position), c.result);
        EXPECT_EQ(position, 1);
    }
}

TEST(TransformByte, KeyPositionRunsThroughTheKeyAndWraps) {
    const std::vector<std::uint8_t> key{10, 20, 30};
    int position = 1;
    std::vector<int> positions_used;
    std::vector<std::uint8_t> results;
    for (int i = 0; i < 8; ++i) {
        positions_used.push_back(position);
        results.push_back(test_support::transform_byte(Direction::add, 0, key, position));
    }
    EXPECT_EQ(positions_used, (std::vector<int>{1, 2, 3, 1, 2, 3, 1, 2}));
    EXPECT_EQ(results, (std::vector<std::uint8_t>{10, 20, 30, 10, 20, 30, 10, 20}));
    EXPECT_EQ(position, 3);
}

TEST(KeyStream, ExpandedKeyIsWholeCopies) {
    for (std::size_t length : {1U, 2U, 3U, 16U, 100U, 127U}) {
        SCOPED_TRACE(length);
        const std::vector<std::uint8_t> key = random_bytes(length, length);
        const coder::KeyStream stream = coder::make_key_stream(key);
        ASSERT_FALSE(stream.expanded.empty());
        EXPECT_EQ(stream.expanded.size() % length, 0U);
        EXPECT_GE(stream.expanded.size(), 1024U);
        for (std::size_t i = 0; i < stream.expanded.size(); ++i) {
            ASSERT_EQ(stream.expanded[i], key[i % length]) << i;
        }
    }
}

TEST(TransformBlock, EqualsTheByteRuleOverAnyBoundaries) {
    struct Pieces {
        const char* name;
        std::vector<std::size_t> sizes;
    };
    const std::vector<Pieces> splits = {
        {"chunks of 256", {256}},
        {"one block", {1U << 20}},
        {"odd pieces", {1, 255, 257, 4095, 4097, 3}},
        {"single bytes then a long run", {1, 1, 1, 9000}},
    };
    const std::vector<std::size_t> key_lengths = {1, 2, 3, 16, 127};
    const std::vector<std::uint8_t> file = random_bytes(20000, 7);
    for (const Direction direction : {Direction::add, Direction::subtract}) {
        for (const std::size_t length : key_lengths) {
            const std::vector<std::uint8_t> key = random_bytes(length, 100 + length);
            const std::vector<std::uint8_t> expected = test_support::byte_by_byte(direction, file, key);
            for (const Pieces& split : splits) {
                SCOPED_TRACE(testing::Message() << (direction == Direction::add ? "add" : "subtract") << ", key of "
                                                << length << ", " << split.name);
                EXPECT_EQ(in_pieces(direction, file, key, split.sizes), expected);
            }
        }
    }
}

// The sizes of the file pass's blocks and chunks that the split points
// lie around: its chunk, the smallest block a test gives it, a group of
// the vector loops.
constexpr std::size_t chunk = 256;
constexpr std::size_t small_block = 1024;
constexpr std::size_t group = 64;

TEST(TransformBlock, SplitPointsAroundTheBlocksTheChunksAndTheKeysWrap) {
    // A block that ends one byte short of the expanded key's end, or just
    // past it, is where a stream that wraps early or late goes wrong; the
    // pass's blocks meet that point only after thousands of blocks.
    struct Split {
        const char* name;
        std::function<std::size_t(std::size_t expanded)> first;  // the first block's length
    };
    const std::vector<Split> splits = {
        {"one byte", [](std::size_t) { return 1; }},
        {"a chunk less one", [](std::size_t) { return chunk - 1; }},
        {"a chunk", [](std::size_t) { return chunk; }},
        {"a chunk and one", [](std::size_t) { return chunk + 1; }},
        {"a block", [](std::size_t) { return small_block; }},
        {"a group less one", [](std::size_t) { return group - 1; }},
        {"one short of the key's wrap", [](std::size_t expanded) { return expanded - 1; }},
        {"at the key's wrap", [](std::size_t expanded) { return expanded; }},
        {"one past the key's wrap", [](std::size_t expanded) { return expanded + 1; }},
        {"one short of the second wrap", [](std::size_t expanded) { return 2 * expanded - 1; }},
    };
    for (const std::size_t length : {1U, 2U, 3U, 5U, 7U, 16U, 100U, 127U}) {
        const std::vector<std::uint8_t> key = random_bytes(length, 300 + length);
        const std::size_t expanded = coder::make_key_stream(key).expanded.size();
        // Long enough for the second wrap and a few blocks after it.
        const std::vector<std::uint8_t> file = random_bytes(2 * expanded + 3 * small_block, length);
        for (const Direction direction : {Direction::add, Direction::subtract}) {
            const std::vector<std::uint8_t> expected = test_support::byte_by_byte(direction, file, key);
            for (const Split& split : splits) {
                const std::size_t first = split.first(expanded);
                SCOPED_TRACE(testing::Message()
                             << (direction == Direction::add ? "add" : "subtract") << ", key of " << length
                             << ", first block " << split.name << " (" << first << " bytes)");
                // The first block, then the rest in blocks and chunks as the
                // pass gives them.
                EXPECT_EQ(in_pieces(direction, file, key, {first, small_block, chunk, chunk, small_block}), expected);
                // Every block of that length.
                EXPECT_EQ(in_pieces(direction, file, key, {first}), expected);
            }
        }
    }
}

}  // namespace

namespace coder {

// The path's name where a case names its parameter.
void PrintTo(TransformPath path, std::ostream* out) { *out << path_name(path); }

}  // namespace coder

namespace {

// Each path of the transform against the rule applied byte by byte, on
// this machine: a path its processor lacks is skipped, with the reason.
class TransformPathTest : public testing::TestWithParam<coder::TransformPath> {};

TEST_P(TransformPathTest, EqualsTheByteRuleForEveryKeyLengthAndBlockLength) {
    const coder::TransformPath path = GetParam();
    if (const std::optional<std::string> reason = coder::path_unavailable(path)) GTEST_SKIP() << reason.value();
    // Lengths around a group, a chunk and the expanded key, and one long
    // block; as consecutive blocks of one stream they also start at every
    // key position and at addresses of every alignment.
    const std::vector<std::size_t> lengths = {0,   1,   31,  32,   33,   63,   64,   65,   127,  128,   129,
                                              255, 256, 257, 4063, 4064, 4065, 4095, 4096, 4097, 65537, 3};
    const std::size_t total = std::accumulate(lengths.begin(), lengths.end(), std::size_t{0});
    const std::vector<std::uint8_t> file = random_bytes(total, 11);
    for (std::size_t length = 1; length <= 127; ++length) {
        const std::vector<std::uint8_t> key = random_bytes(length, 500 + length);
        for (const Direction direction : {Direction::add, Direction::subtract}) {
            SCOPED_TRACE(testing::Message()
                         << coder::path_name(path) << ", " << (direction == Direction::add ? "add" : "subtract")
                         << ", key of " << length);
            std::vector<std::uint8_t> bytes = file;
            coder::KeyStream stream = coder::make_key_stream(key);
            std::size_t done = 0;
            for (const std::size_t size : lengths) {
                coder::transform_block_on(path, direction, std::span<std::uint8_t>(bytes).subspan(done, size), stream,
                                          static_cast<std::int64_t>(done));
                done += size;
            }
            ASSERT_EQ(bytes, test_support::byte_by_byte(direction, file, key));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, TransformPathTest, testing::ValuesIn(coder::transform_paths),
                         [](const testing::TestParamInfo<coder::TransformPath>& path) {
                             return std::string(coder::path_name(path.param));
                         });

TEST(TransformBlock, ChunkBoundaryCarriesTheKeyPosition) {
    // File byte 257 takes key byte 2 with a key of three, key byte 1 with two.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> key;
        std::uint8_t byte_257;
    };
    const std::vector<Case> cases = {
        {"key of three", {1, 2, 3}, 2},
        {"key of two", {1, 2}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> file(300, 0);
        coder::KeyStream stream = coder::make_key_stream(c.key);
        coder::transform_block(Direction::add, std::span<std::uint8_t>(file).first(256), stream, 0);
        coder::transform_block(Direction::add, std::span<std::uint8_t>(file).subspan(256), stream, 256);
        EXPECT_EQ(file[256], c.byte_257);
    }
}

TEST(TransformBlock, DecodingUndoesEncodingBothWays) {
    for (const std::size_t length : {1U, 2U, 3U, 16U, 127U}) {
        SCOPED_TRACE(length);
        const std::vector<std::uint8_t> key = random_bytes(length, length * 3);
        const std::vector<std::uint8_t> file = random_bytes(5000, length * 5);
        const std::vector<std::size_t> pieces{256};
        EXPECT_EQ(in_pieces(Direction::subtract, in_pieces(Direction::add, file, key, pieces), key, pieces), file);
        EXPECT_EQ(in_pieces(Direction::add, in_pieces(Direction::subtract, file, key, pieces), key, pieces), file);
    }
}

TEST(TransformBlock, EmptyBlockWithEmptyKeyDoesNothing) {
    const coder::KeyStream stream = coder::make_key_stream({});
    std::vector<std::uint8_t> none;
    coder::transform_block(Direction::add, none, stream, 0);
    EXPECT_TRUE(stream.expanded.empty());
}

}  // namespace
