// Two free functions through the C# exports, each beside an anchor in the same run:
// - WildCmp of a 4 kB run of "a" against a pattern of nine stars that cannot match, beside the
//   same text against "*b": the ratio shows what the extra stars cost (a backtracking matcher
//   would never finish; the engine's grows with text times pattern);
// - SHA-256 of 64 MB through `CSharp_sha256__SWIG_2`, beside the engine's `sha256` on the same
//   bytes: the ratio shows what the export adds (the hex text through the string hook).

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "misc/sha256.h"

namespace {

void* Export(const char* name)
{
    static void* library = dlopen("liblumivox.so.0", RTLD_NOW | RTLD_GLOBAL);
    return library ? dlsym(library, name) : nullptr;
}

thread_local std::string frontEndString;
char* StringHook(const char* text)
{
    frontEndString.assign(text);
    return frontEndString.data();
}

void Register()
{
    using Hook = char* (*)(const char*);
    reinterpret_cast<void (*)(Hook)>(Export("SWIGRegisterStringCallback_libLumivox"))(&StringHook);
}

using Clock = std::chrono::steady_clock;

// Times the measured pass and the anchor pass alternately in every iteration; the ratio is
// the measured time over the anchor's.
template <typename Measured, typename Anchor>
void TimePair(benchmark::State& state, Measured measured, Anchor anchor)
{
    Clock::duration measuredTime{}, anchorTime{};
    for (auto _ : state) {
        const auto start = Clock::now();
        measured();
        const auto middle = Clock::now();
        anchor();
        anchorTime += Clock::now() - middle;
        measuredTime += middle - start;
    }
    const double count = double(state.iterations());
    state.counters["measured_us"] = std::chrono::duration<double, std::micro>(measuredTime).count() / count;
    state.counters["anchor_us"] = std::chrono::duration<double, std::micro>(anchorTime).count() / count;
    state.counters["ratio"] = double(measuredTime.count()) / double(anchorTime.count());
}

void BM_WildCmpManyStars(benchmark::State& state)
{
    auto wildCmp = reinterpret_cast<unsigned (*)(const char*, const char*)>(Export("CSharp_WildCmp__SWIG_0"));
    const std::string run(4096, 'a');
    unsigned matched = 0;
    TimePair(
        state, [&] { matched += wildCmp(run.c_str(), "*a*a*a*a*a*a*a*a*b"); },
        [&] { matched += wildCmp(run.c_str(), "*b"); });
    benchmark::DoNotOptimize(matched);
}
BENCHMARK(BM_WildCmpManyStars)->Unit(benchmark::kMicrosecond);

void BM_Sha256Export(benchmark::State& state)
{
    Register();
    auto hash = reinterpret_cast<char* (*)(unsigned char*, unsigned)>(Export("CSharp_sha256__SWIG_2"));
    std::vector<unsigned char> data(64u << 20);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 2654435761u >> 24);
    std::string direct;
    TimePair(
        state, [&] { benchmark::DoNotOptimize(hash(data.data(), unsigned(data.size()))); },
        [&] {
            direct = sha256(data.data(), data.size());
            benchmark::DoNotOptimize(direct.data());
        });
    state.counters["speed_ratio"] = 1.0 / state.counters["ratio"];
}
BENCHMARK(BM_Sha256Export)->Unit(benchmark::kMillisecond)->Iterations(4);

} // namespace

BENCHMARK_MAIN();
