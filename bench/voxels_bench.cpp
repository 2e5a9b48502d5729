// Throughput of the voxel operations that the conversion pipeline runs on every block:
// halving a block (DownSample2X) and the 8- and 16-bit conversions. Each figure comes with
// its anchor, a memcpy of the same number of bytes measured in the same run: compare the
// bytes_per_second of an operation with that of "Memcpy" at the same size.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "foundation/voxels/raster.h"

namespace
{

Raster MakeBlock(Raster::DataType type, int edge)
{
    Raster raster = Raster::ConstructEmpty(type, glm::ivec3(edge));
    uint32_t state = 12345;
    for (uint64_t i = 0; i < raster.GetDataSize(); ++i)
    {
        state = state * 1664525u + 1013904223u;
        raster.GetData()[i] = static_cast<uint8_t>(state >> 24);
    }
    if (type == Raster::RF)
    {
        float* values = reinterpret_cast<float*>(raster.GetData());
        for (uint64_t i = 0; i < raster.GetDataSize() / 4; ++i)
            values[i] = static_cast<float>(i % 1000) / 1000.0f;
    }
    return raster;
}

// The anchor: copying the source block's bytes.
void Memcpy(benchmark::State& state)
{
    const uint64_t bytes = static_cast<uint64_t>(state.range(0));
    std::vector<uint8_t> source(bytes, 1), target(bytes);
    for (auto _ : state)
    {
        std::memcpy(target.data(), source.data(), bytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

// Bytes processed are the source block's bytes in every case.
template <Raster::DataType Type> void DownSample(benchmark::State& state)
{
    const Raster block = MakeBlock(Type, static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(block.DownSample2X());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(block.GetDataSize()));
    state.SetLabel("memcpy anchor: Memcpy/" + std::to_string(block.GetDataSize()));
}

template <Raster::DataType Type, bool To8Bit> void Convert(benchmark::State& state)
{
    const Raster block = MakeBlock(Type, static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(To8Bit ? block.ConvertTo8Bit() : block.ConvertTo16Bit());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(block.GetDataSize()));
    state.SetLabel("memcpy anchor: Memcpy/" + std::to_string(block.GetDataSize()));
}

void MajorityLabels(benchmark::State& state)
{
    const Raster block = MakeBlock(Raster::R16, static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(block.DownSample2X(glm::ivec3(0), true));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(block.GetDataSize()));
    state.SetLabel("memcpy anchor: Memcpy/" + std::to_string(block.GetDataSize()));
}

// 64^3 blocks of 1, 2 and 4 bytes per voxel: 256 KiB, 512 KiB and 1 MiB.
BENCHMARK(Memcpy)->Arg(64 * 64 * 64)->Arg(64 * 64 * 64 * 2)->Arg(64 * 64 * 64 * 4);
BENCHMARK(DownSample<Raster::R8>)->Arg(64);
BENCHMARK(DownSample<Raster::R16>)->Arg(64);
BENCHMARK(DownSample<Raster::RF>)->Arg(64);
BENCHMARK(MajorityLabels)->Arg(64);
BENCHMARK(Convert<Raster::R16, true>)->Name("ConvertTo8Bit<R16>")->Arg(64);
BENCHMARK(Convert<Raster::RF, true>)->Name("ConvertTo8Bit<RF>")->Arg(64);
BENCHMARK(Convert<Raster::R8, false>)->Name("ConvertTo16Bit<R8>")->Arg(64);
BENCHMARK(Convert<Raster::RF, false>)->Name("ConvertTo16Bit<RF>")->Arg(64);

} // namespace

BENCHMARK_MAIN();
