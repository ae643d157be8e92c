// Throughput of the block transform over a 1 MiB buffer for short and long
// keys, in both directions, next to a plain memcpy of the same size: the
// copy is what the transform costs at the least, since it too reads and
// writes every byte once.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "coder/transform.hpp"

namespace {

constexpr std::size_t buffer_bytes = std::size_t{1} << 20;

std::vector<std::uint8_t> random_bytes(std::size_t count, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<std::uint8_t> bytes(count);
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(byte(generator));
    return bytes;
}

void transform(benchmark::State& state, coder::Direction direction) {
    const auto key_length = static_cast<std::size_t>(state.range(0));
    const std::vector<std::uint8_t> key = random_bytes(key_length, 7);
    std::vector<std::uint8_t> buffer = random_bytes(buffer_bytes, 11);
    const coder::KeyStream stream = coder::make_key_stream(key);
    std::int64_t offset = 0;
    for (auto _ : state) {
        // The buffer is transformed again each time; the key position runs
        // on, as it does from block to block in a pass.
        coder::transform_block(direction, buffer, stream, offset);
        offset += static_cast<std::int64_t>(buffer_bytes);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(buffer_bytes));
}

void BM_transform_add(benchmark::State& state) { transform(state, coder::Direction::add); }
void BM_transform_subtract(benchmark::State& state) { transform(state, coder::Direction::subtract); }

void BM_memcpy(benchmark::State& state) {
    const std::vector<std::uint8_t> source = random_bytes(buffer_bytes, 11);
    std::vector<std::uint8_t> target(buffer_bytes);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), buffer_bytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(buffer_bytes));
}

}  // namespace

BENCHMARK(BM_transform_add)->ArgName("key")->Arg(1)->Arg(3)->Arg(16)->Arg(127);
BENCHMARK(BM_transform_subtract)->ArgName("key")->Arg(1)->Arg(3)->Arg(16)->Arg(127);
BENCHMARK(BM_memcpy);

BENCHMARK_MAIN();
