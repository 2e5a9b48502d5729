#pragma once
// The C# exports as a front end calls them, for the benchmarks that time an export beside the
// engine's own call: exports found by name in the loaded library, a string hook of the front
// end's kind, and two passes timed alternately in every iteration.

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <chrono>
#include <string>

namespace Bench
{

// The export's address in liblumivox.so (null when it has none).
inline void* Export(const char* name)
{
    static void* library = dlopen("liblumivox.so.0", RTLD_NOW | RTLD_GLOBAL);
    return library ? dlsym(library, name) : nullptr;
}

// Registers a string hook that makes a string of its own from the bytes, as a front end does.
inline void RegisterStringHook()
{
    using Hook = char* (*)(const char*);
    static Hook hook = [](const char* text) -> char* {
        thread_local std::string frontEndString;
        frontEndString.assign(text);
        return frontEndString.data();
    };
    reinterpret_cast<void (*)(Hook)>(Export("SWIGRegisterStringCallback_libLumivox"))(hook);
}

// Times the export's pass and the anchor's pass alternately in every iteration, so that both
// see the same machine, and reports each per item, "time_ratio" (the export's time over the
// anchor's) and "speed_ratio" (its inverse).
template <typename ExportPass, typename AnchorPass>
void TimePair(benchmark::State& state, double itemsPerPass, ExportPass exportPass, AnchorPass anchorPass)
{
    using Clock = std::chrono::steady_clock;
    Clock::duration exportTime{}, anchorTime{};
    for (auto _ : state) {
        const auto start = Clock::now();
        exportPass();
        const auto middle = Clock::now();
        anchorPass();
        anchorTime += Clock::now() - middle;
        exportTime += middle - start;
    }
    const double items = double(state.iterations()) * itemsPerPass;
    state.counters["export_ns"] = std::chrono::duration<double, std::nano>(exportTime).count() / items;
    state.counters["anchor_ns"] = std::chrono::duration<double, std::nano>(anchorTime).count() / items;
    state.counters["time_ratio"] = double(exportTime.count()) / double(anchorTime.count());
    state.counters["speed_ratio"] = double(anchorTime.count()) / double(exportTime.count());
}

} // namespace Bench
