// LZ4 blocks through SB::FileHandle against the raw LZ4 calls on the same bytes, in the
// same run. Each iteration times the raw call and the handle's call back to back, so the
// ratios compare like with like. The handle writes at LZ4 high-compression level 9, so its
// write is compared with raw level-9 compression (the handle's own overhead) and, for
// scale, with LZ4's default compressor.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <lz4.h>
#include <lz4hc.h>

#include "sbframework/sbfilesystem/filehandle.h"
#include "sbframework/sbfilesystem/memoryfile.h"

namespace
{

using Clock = std::chrono::steady_clock;

// A 128^3 volume of 16-bit samples (4 MiB): smooth structures with a little sensor noise.
const std::vector<char>& VolumeBytes()
{
    // Built once on first use and then shared, so both benchmarks compress the same bytes and
    // generation stays out of the timed loops.
    static const std::vector<char> bytes = []
    {
        constexpr int N = 128;
        std::vector<char> out(size_t(N) * N * N * 2);
        // The fixed seed gives the same noise, and so the same compressed size, in every run.
        std::mt19937 random(11);
        size_t i = 0;
        for (int z = 0; z < N; ++z)
            for (int y = 0; y < N; ++y)
                for (int x = 0; x < N; ++x, ++i)
                {
                    const double field = std::sin(x / 9.0) * std::cos(y / 13.0) + 0.5 * std::sin(z / 7.0);
                    // Samples where the field exceeds 0.6 are bright, the rest are a flat 120. A
                    // field of 1.0 gives 2400, and the noise makes it 2400 to 2403; the field
                    // stays within 1.5, so the sum fits 16 bits.
                    const uint16_t value =
                        static_cast<uint16_t>(field > 0.6 ? 2000 + 400 * field : 120) + (random() & 3);
                    // Copied as bytes in the machine's own order, since the buffer is an array of
                    // char; sample i starts at byte 2 * i.
                    std::memcpy(&out[2 * i], &value, 2);
                }
        return out;
    }();
    return bytes;
}

double Seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

void BM_CompressedBlockWrite(benchmark::State& state)
{
    const std::vector<char>& source = VolumeBytes();
    const int size = static_cast<int>(source.size());
    // The bound is the worst case for this input size, so neither raw compressor can run out of
    // room.
    std::vector<char> raw(LZ4_compressBound(size));
    // The high-compression state is allocated once here, which keeps its allocation out of the raw
    // timing.
    std::vector<char> hcState(LZ4_sizeofStateHC());
    SB::FileHandle file(new MemoryFileAppenable(), "");
    double rawDefault = 0, rawHC = 0, handle = 0;
    int stored = 0;
    for (auto _ : state)
    {
        auto t0 = Clock::now();
        const int a = LZ4_compress_default(source.data(), raw.data(), size, static_cast<int>(raw.size()));
        auto t1 = Clock::now();
        // Overwrites the output of the default compressor; only the size is kept, for the
        // compression counter.
        stored = LZ4_compress_HC_extStateHC(hcState.data(), source.data(), raw.data(), size,
                                            static_cast<int>(raw.size()), 9);
        auto t2 = Clock::now();
        // Rewinding makes each iteration write over the same block instead of appending another.
        // The seek counts towards the handle's time.
        file.Seek(0);
        const bool written = file.WriteCompressed(source.data(), source.size());
        auto t3 = Clock::now();
        benchmark::DoNotOptimize(a + written);
        rawDefault += Seconds(t1 - t0);
        rawHC += Seconds(t2 - t1);
        handle += Seconds(t3 - t2);
    }
    // Megabytes are 10^6 bytes: one iteration handles 4194304 bytes, about 4.19 MB.
    const double megabytes = double(source.size()) * state.iterations() / 1e6;
    state.counters["handle_MBps"] = megabytes / handle;
    state.counters["raw_hc9_MBps"] = megabytes / rawHC;
    state.counters["raw_default_MBps"] = megabytes / rawDefault;
    // Raw time over handle time, so 1 means equal speed and less means the handle is slower: 90 ms
    // raw against 100 ms gives 0.9.
    state.counters["ratio_vs_raw_hc9"] = rawHC / handle;
    state.counters["ratio_vs_raw_default"] = rawDefault / handle;
    state.counters["compression"] = double(source.size()) / stored;
}

void BM_CompressedBlockRead(benchmark::State& state)
{
    const std::vector<char>& source = VolumeBytes();
    SB::FileHandle written(new MemoryFileAppenable(), "");
    written.WriteCompressed(source.data(), source.size());
    // Points into the memory of written, and file below wraps it without a copy, so written must
    // outlive both.
    const char* block = static_cast<const char*>(written.GetPointerConst());
    int32_t stored = 0;
    // The block starts with its compressed length as a 32-bit integer; the LZ4 data follow at byte
    // 4, where the raw call starts.
    std::memcpy(&stored, block, 4);
    SB::FileHandle file(new MemoryFileNoCopy(static_cast<const void*>(block), written.GetSize()), "");
    std::vector<char> destination(source.size());
    double raw = 0, handle = 0;
    for (auto _ : state)
    {
        auto t0 = Clock::now();
        const int a = LZ4_decompress_safe(block + 4, destination.data(), stored, static_cast<int>(destination.size()));
        auto t1 = Clock::now();
        // Returns to the length field, because the previous read left the position behind it.
        file.Seek(0);
        const bool read = file.ReadCompressed(destination.data(), destination.size());
        auto t2 = Clock::now();
        benchmark::DoNotOptimize(a + read);
        // Makes the compiler treat the decoded bytes as used, so the writes to destination are
        // kept.
        benchmark::ClobberMemory();
        raw += Seconds(t1 - t0);
        handle += Seconds(t2 - t1);
    }
    const double megabytes = double(source.size()) * state.iterations() / 1e6;
    state.counters["handle_MBps"] = megabytes / handle;
    state.counters["raw_MBps"] = megabytes / raw;
    state.counters["ratio_vs_raw"] = raw / handle;
}

} // namespace

// The minimum times are in seconds; the counters divide sums over all iterations, so a longer run
// averages over more of them.
BENCHMARK(BM_CompressedBlockWrite)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CompressedBlockRead)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_MAIN();
