// Throughput of the keyed scrambler in MB/s, with memcpy of the same buffer measured in the
// same run as its anchor: the scrambler is one pass of eight bytes per generator step, so it
// should keep a fair share of memory speed (every voice-chat packet and every scrambled
// archive entry goes through it).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "misc/scrambler.h"

namespace
{

constexpr double kMegabyte = 1e6;

// MB/s of memcpy over a buffer of size bytes, timed over the given number of copies.
double MemcpyMegabytesPerSecond(size_t size, int64_t copies)
{
    std::vector<unsigned char> source(size, 0x5A);
    std::vector<unsigned char> target(size);
    const auto start = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < copies; ++i)
    {
        std::memcpy(target.data(), source.data(), size);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    return static_cast<double>(size) * static_cast<double>(copies) / kMegabyte / seconds.count();
}

void BM_ScrambleBuffer(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    std::vector<unsigned char> buffer(size, 0x5A);
    for (auto _ : state)
    {
        ScrambleBuffer(buffer.data(), buffer.size(), "benchmark key");
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    const double megabytes = static_cast<double>(size) * static_cast<double>(state.iterations()) / kMegabyte;
    state.counters["scramble MB"] = benchmark::Counter(megabytes, benchmark::Counter::kIsRate); // per second

    // The anchor: as many copies of the same size, right after.
    const double memcpyRate = MemcpyMegabytesPerSecond(size, static_cast<int64_t>(state.iterations()));
    state.counters["memcpy MB/s"] = memcpyRate;
    state.SetLabel("anchor: memcpy of the same buffer size");
}

// A voice-chat packet, an archive entry, a buffer larger than the caches.
BENCHMARK(BM_ScrambleBuffer)->Arg(1920)->Arg(1 << 20)->Arg(64 << 20);

} // namespace

BENCHMARK_MAIN();
