// Throughput of the binary delta in MB/s of the new string, on a pair of state-block size
// (8044 bytes) and a 1 MB pair, with few (4) and many (overwrites of 0.5% of the bytes,
// at most 500) single-byte overwrites. Anchors in the same run: memcpy of the new string and
// the simplest delta (common prefix, the middle verbatim, common suffix). Counters: the
// delta's size and the prefix-and-suffix delta's size, in bytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "multiplayer/bdelta.h"

namespace
{

struct Pair
{
    std::vector<uint8_t> oldBytes;
    std::vector<uint8_t> newBytes;
};

Pair MakePair(size_t size, int edits)
{
    std::mt19937 random(uint32_t(size) + uint32_t(edits));
    Pair pair;
    pair.oldBytes.resize(size);
    for (uint8_t& byte : pair.oldBytes)
        byte = uint8_t(random() % 16); // state bytes: mostly small values
    pair.newBytes = pair.oldBytes;
    for (int i = 0; i < edits; ++i)
        pair.newBytes[random() % size] ^= uint8_t(1 + random() % 255);
    return pair;
}

int Edits(size_t size, int64_t many)
{
    return many ? int(std::min<size_t>(500, size / 200)) : 4;
}

// Bytes of one op of length L with its header and length bytes (none for L = 0).
size_t OpSize(size_t length)
{
    return length == 0 ? 0 : length == 1 ? 1 : length <= 0xFF ? 2 : length <= 0xFFFF ? 3 : length <= 0xFFFFFF ? 4 : 5;
}

// Builds the prefix-and-suffix delta's insert payload and returns the delta's size: the format
// byte, copy(prefix), skip(old middle), insert(new middle) with its bytes, copy(suffix).
size_t PrefixSuffixDelta(const Pair& pair, std::vector<uint8_t>& payload)
{
    const std::vector<uint8_t>& a = pair.oldBytes;
    const std::vector<uint8_t>& b = pair.newBytes;
    size_t prefix = 0;
    while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix])
        ++prefix;
    size_t suffix = 0;
    while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
           a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix])
        ++suffix;
    const size_t middle = b.size() - prefix - suffix;
    payload.resize(middle);
    if (middle != 0)
        std::memcpy(payload.data(), b.data() + prefix, middle);
    return 1 + OpSize(prefix) + OpSize(a.size() - prefix - suffix) + OpSize(middle) + middle + OpSize(suffix);
}

void BM_ComputeBinaryDelta(benchmark::State& state)
{
    const size_t size = size_t(state.range(0));
    const Pair pair = MakePair(size, Edits(size, state.range(1)));
    uint64_t deltaSize = 0;
    for (auto _ : state)
    {
        uint8_t* delta = nullptr;
        ComputeBinaryDelta(pair.oldBytes.data(), size, pair.newBytes.data(), size, &delta, &deltaSize);
        benchmark::DoNotOptimize(delta);
        std::free(delta);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
    std::vector<uint8_t> simple;
    state.counters["delta_bytes"] = double(deltaSize);
    state.counters["prefix_suffix_bytes"] = double(PrefixSuffixDelta(pair, simple));
}

void BM_ApplyBinaryDelta(benchmark::State& state)
{
    const size_t size = size_t(state.range(0));
    const Pair pair = MakePair(size, Edits(size, state.range(1)));
    uint8_t* delta = nullptr;
    uint64_t deltaSize = 0;
    ComputeBinaryDelta(pair.oldBytes.data(), size, pair.newBytes.data(), size, &delta, &deltaSize);
    for (auto _ : state)
    {
        uint8_t* out = nullptr;
        uint64_t outSize = 0;
        ApplyBinaryDelta(pair.oldBytes.data(), size, delta, deltaSize, &out, &outSize);
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    std::free(delta);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
    state.counters["delta_bytes"] = double(deltaSize);
}

void BM_PrefixSuffixDelta(benchmark::State& state)
{
    const size_t size = size_t(state.range(0));
    const Pair pair = MakePair(size, Edits(size, state.range(1)));
    std::vector<uint8_t> delta;
    size_t deltaSize = 0;
    for (auto _ : state)
    {
        deltaSize = PrefixSuffixDelta(pair, delta);
        benchmark::DoNotOptimize(delta.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
    state.counters["delta_bytes"] = double(deltaSize);
}

void BM_MemcpyNewString(benchmark::State& state)
{
    const size_t size = size_t(state.range(0));
    const Pair pair = MakePair(size, 0);
    std::vector<uint8_t> target(size);
    for (auto _ : state)
    {
        std::memcpy(target.data(), pair.newBytes.data(), size);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

void Pairs(benchmark::internal::Benchmark* b)
{
    for (int64_t size : {8044, 1 << 20})
        for (int64_t many : {0, 1})
            b->Args({size, many});
}

} // namespace

BENCHMARK(BM_ComputeBinaryDelta)->Apply(Pairs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ApplyBinaryDelta)->Apply(Pairs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PrefixSuffixDelta)->Apply(Pairs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyNewString)->Arg(8044)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
